# Thin wrapper around CMake. Every target configures its own build folder.
BUILD ?= build
ARCH ?= native
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS = -G Ninja -DARCH=$(ARCH)
# Where `make install` puts the programs (PREFIX/bin) and the README
# (PREFIX/share/doc/orvex); DESTDIR, when given, goes in front of both.
PREFIX ?= /usr/local

.PHONY: all release run test bench tools install uninstall debug tsan fuzz clean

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

clean:
	rm -rf build build-debug build-tsan orvex
