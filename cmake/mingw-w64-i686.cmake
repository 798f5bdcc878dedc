# Cross build for 32-bit x86 Windows with Debian's mingw-w64 compilers.
#   cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DTABMEND_TESTS=OFF
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TABMEND_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
