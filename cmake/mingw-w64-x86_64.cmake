# Cross build for 64-bit x86 Windows with Debian's mingw-w64 compilers.
#   cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTABMEND_TESTS=OFF
# The win32-threads compiler comes first: its runtime needs no libwinpthread, so with the static
# link of the C++ runtime the program imports KERNEL32.dll and msvcrt.dll alone.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TABMEND_MINGW_TRIPLE x86_64-w64-mingw32)

find_program(CMAKE_CXX_COMPILER NAMES ${TABMEND_MINGW_TRIPLE}-g++-win32
             ${TABMEND_MINGW_TRIPLE}-g++-posix ${TABMEND_MINGW_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${TABMEND_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
