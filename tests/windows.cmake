# The Windows programs under wine: their imports, the system requests on image files, and the
# end-to-end scenarios. Every test here carries the label "windows".
#   -DTABMEND_WINDOWS_BUILD_DIR=/path/build   the folder holding win32/tabmend.exe and
#                                             win64/tabmend.exe (scripts/build-windows)
set(TABMEND_WINDOWS_BUILD_DIR "" CACHE PATH
    "Folder holding win32/tabmend.exe and win64/tabmend.exe, tested under wine when set")
if(NOT TABMEND_WINDOWS_BUILD_DIR)
  return()
endif()
get_filename_component(windowsBuild "${TABMEND_WINDOWS_BUILD_DIR}" ABSOLUTE)
if(windowsBuild MATCHES " ")
  # The scenarios split the program's command line on blanks.
  message(FATAL_ERROR "TABMEND_WINDOWS_BUILD_DIR must not contain blanks: ${windowsBuild}")
endif()
set(TABMEND_WINE_PREFIXES "${windowsBuild}/wine" CACHE PATH
    "Folder of the wine prefixes win32 and win64, created when missing")
set(windowsTests ${CMAKE_CURRENT_SOURCE_DIR}/windows)

# One wine server per prefix lives through the session (see wine_session.sh).
add_test(NAME wine_start COMMAND ${windowsTests}/wine_session.sh start ${TABMEND_WINE_PREFIXES})
add_test(NAME wine_stop COMMAND ${windowsTests}/wine_session.sh stop ${TABMEND_WINE_PREFIXES})
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine LABELS windows)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine LABELS windows)

foreach(arch IN ITEMS win32 win64)
  if(arch STREQUAL "win32")
    set(triple i686-w64-mingw32)
  else()
    set(triple x86_64-w64-mingw32)
  endif()
  set(program ${windowsBuild}/${arch}/tabmend.exe)
  set(wineEnvironment
      "WINEPREFIX=${TABMEND_WINE_PREFIXES}/${arch};WINEARCH=${arch};WINEDEBUG=-all")

  find_program(TABMEND_OBJDUMP_${arch} ${triple}-objdump)
  add_test(NAME imports_${arch}
           COMMAND ${windowsTests}/check_imports.sh ${program} ${TABMEND_OBJDUMP_${arch}})
  set_tests_properties(imports_${arch} PROPERTIES LABELS windows)

  # The request file alone, built with the same cross compiler and flags as the programs.
  find_program(TABMEND_CROSS_CXX_${arch}
               NAMES ${triple}-g++-win32 ${triple}-g++-posix ${triple}-g++)
  if(NOT TABMEND_CROSS_CXX_${arch})
    message(FATAL_ERROR "No ${triple} C++ compiler: scripts/build-windows installs it")
  endif()
  set(platformTest ${CMAKE_CURRENT_BINARY_DIR}/windows/platform_test_${arch}.exe)
  add_custom_command(OUTPUT ${platformTest}
    COMMAND ${TABMEND_CROSS_CXX_${arch}} -std=c++17 -O2 -Wall -Wextra -Wpedantic
            -I${PROJECT_SOURCE_DIR}/src ${windowsTests}/platform_win32_test.cpp
            ${PROJECT_SOURCE_DIR}/src/disk/platform_win32.cpp
            -static -static-libgcc -static-libstdc++ -o ${platformTest}
    DEPENDS ${windowsTests}/platform_win32_test.cpp ${PROJECT_SOURCE_DIR}/src/disk/platform_win32.cpp
            ${PROJECT_SOURCE_DIR}/src/disk/platform.h
    COMMENT "Cross-compiling the Windows request test (${arch})"
    VERBATIM)
  add_custom_target(platform_test_${arch} ALL DEPENDS ${platformTest})
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/windows/scratch_${arch})
  file(MAKE_DIRECTORY ${scratch})
  add_test(NAME platform_${arch} COMMAND wine ${platformTest} ${scratch})
  set_tests_properties(platform_${arch} PROPERTIES
    LABELS windows FIXTURES_REQUIRED wine ENVIRONMENT "${wineEnvironment}")

  if(TARGET e2e_tests)
    add_test(NAME e2e_${arch} COMMAND e2e_tests)
    set_tests_properties(e2e_${arch} PROPERTIES
      LABELS windows
      FIXTURES_REQUIRED wine
      ENVIRONMENT "TABMEND_PROGRAM=wine ${program};TABMEND_CRLF=1;${wineEnvironment}")
  endif()
endforeach()
