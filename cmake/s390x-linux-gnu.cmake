# Cross build for big-endian 64-bit IBM Z (s390x) Linux with Debian's s390x-linux-gnu compilers;
# the test programs run under qemu's user-mode emulation.
#   cmake -S . -B build/s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake \
#         -DTABMEND_GTEST_SOURCE_DIR=/usr/src/googletest
#   cmake --build build/s390x --target unit_tests && ctest --test-dir build/s390x -L unit
# The sysroot has no GoogleTest, hence TABMEND_GTEST_SOURCE_DIR: Debian's libgtest-dev ships the
# sources in /usr/src/googletest, and the tests build them with the cross compiler.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TABMEND_CROSS_TRIPLE s390x-linux-gnu)

find_program(CMAKE_C_COMPILER NAMES ${TABMEND_CROSS_TRIPLE}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${TABMEND_CROSS_TRIPLE}-g++)
find_program(TABMEND_QEMU NAMES qemu-s390x qemu-s390x-static)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TABMEND_QEMU} -L /usr/${TABMEND_CROSS_TRIPLE})

set(CMAKE_FIND_ROOT_PATH /usr/${TABMEND_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
