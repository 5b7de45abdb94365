# Cross build for 64-bit ARM Linux (Raspberry Pi 3/4/5 with a 64-bit OS, ARM
# servers) with Debian's cross compiler:
#
#   sudo apt-get install g++-aarch64-linux-gnu qemu-user
#   cmake -S . -B build-aarch64 -G Ninja -DARCH=armv8-a \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# or `make aarch64` (ARCH=armv8-a unless given). ARCH is the target's
# -march value; native cannot be used here, it names the build machine.
# The tests and the benchmarks run through qemu-aarch64 when it is installed
# (CMake's cross-compiling emulator: ctest and the test discovery use it).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
# Debian's multiarch folders (/usr/lib/aarch64-linux-gnu) hold libraries
# installed for arm64; the C library of the cross compiler lives in
# /usr/aarch64-linux-gnu and is found by the compiler itself.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The emulator takes the loader from the cross compiler's C library (-L)
# and is told to look for the libraries there first: a machine that also
# has Debian's arm64 libraries (libc6:arm64) would otherwise pair that
# loader with the other C library, and a program that forks then hangs in
# the child.
set(ORVEX_CROSS_SYSROOT /usr/aarch64-linux-gnu)
find_program(ORVEX_QEMU_AARCH64 qemu-aarch64)
if(ORVEX_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVEX_QEMU_AARCH64} -L ${ORVEX_CROSS_SYSROOT}
      -E LD_LIBRARY_PATH=${ORVEX_CROSS_SYSROOT}/lib)
endif()
