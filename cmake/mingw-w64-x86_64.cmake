# Cross build for 64-bit x86 Windows with Debian's mingw-w64 compilers.
#   cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTABMEND_TESTS=OFF
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TABMEND_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
