# The part of the two Windows toolchain files that does not depend on the architecture. They set
# TABMEND_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR, then include this file.
# The win32-threads compiler comes first: its runtime needs no libwinpthread, so with the static
# link of the C++ runtime the program imports KERNEL32.dll and msvcrt.dll alone.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_CXX_COMPILER NAMES ${TABMEND_MINGW_TRIPLE}-g++-win32
             ${TABMEND_MINGW_TRIPLE}-g++-posix ${TABMEND_MINGW_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${TABMEND_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
