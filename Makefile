# Thin wrapper around CMake. Every target configures its own build folder.
BUILD ?= build
ARCH ?= native
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# WERROR=ON turns compiler warnings into errors (CI does).
WERROR ?= OFF
CMAKE_FLAGS = -G Ninja -DARCH=$(ARCH) -DORVEX_WERROR=$(WERROR)
# Where `make install` puts the programs (PREFIX/bin) and the README
# (PREFIX/share/doc/orvex); DESTDIR, when given, goes in front of both.
PREFIX ?= /usr/local

.PHONY: all release run test bench tools install uninstall debug tsan fuzz clean aarch64 aarch64-test clang-test

all: release

release:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target orvex
	cp $(BUILD)/orvex ./orvex

run: release
	./orvex -uci

test:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DORVEX_REQUIRE_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	cp $(BUILD)/orvex ./orvex
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/orvex_bench

# The development drivers of Source/devtools, into $(BUILD)/tools/.
tools:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target tools

# The install rules are CMake's (CMakeLists.txt); uninstall removes the
# files they write, and then the doc folder if nothing else is in it.
install:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target orvex orvex-train
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	rm -f "$(DESTDIR)$(PREFIX)/bin/orvex" "$(DESTDIR)$(PREFIX)/bin/orvex-train" \
	  "$(DESTDIR)$(PREFIX)/share/doc/orvex/README.md"
	rmdir "$(DESTDIR)$(PREFIX)/share/doc/orvex" 2>/dev/null || true

debug:
	cmake -S . -B build-debug $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DORVEX_SANITIZE=ON -DORVEX_REQUIRE_TESTS=ON
	cmake --build build-debug -j $(JOBS)
	cd build-debug && ctest --output-on-failure -j $(JOBS)

tsan:
	cmake -S . -B build-tsan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_TSAN=ON -DORVEX_REQUIRE_TESTS=ON
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -R Threads

fuzz:
	$(MAKE) -C Tests/fuzz

# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu
# (cmake/aarch64-linux-gnu.cmake) into build-aarch64/: `make aarch64` builds
# the engine, `make aarch64-test` everything, and runs the tests through
# qemu-aarch64. ARCH is the target's -march (armv8-a unless given; native
# is refused, it names this machine).
AARCH64_ARCH = $(if $(filter file,$(origin ARCH)),armv8-a,$(ARCH))
AARCH64_FLAGS = -G Ninja -DARCH=$(AARCH64_ARCH) -DORVEX_WERROR=$(WERROR) \
  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release

aarch64:
	cmake -S . -B build-aarch64 $(AARCH64_FLAGS)
	cmake --build build-aarch64 -j $(JOBS) --target orvex

# Under the emulator a test that fails runs once more: the emulator
# translates each piece of code the first time it runs, so a search with a
# time limit of a few hundredths of a second can end before depth 1 on a
# busy machine. The tests on the board itself (make test) run once.
aarch64-test:
	cmake -S . -B build-aarch64 $(AARCH64_FLAGS) -DORVEX_REQUIRE_TESTS=ON
	cmake --build build-aarch64 -j $(JOBS)
	cd build-aarch64 && ctest --output-on-failure -j $(JOBS) --repeat until-pass:2

# The same release build and tests with clang++ into build-clang/.
clang-test:
	cmake -S . -B build-clang $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release -DORVEX_REQUIRE_TESTS=ON
	cmake --build build-clang -j $(JOBS)
	cd build-clang && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build build-debug build-tsan build-aarch64 build-clang orvex
