# The Debian package (scripts/package): its files and fields, and the program run from it.
#   -DTABMEND_PACKAGE_FILE=/path/build/package/tabmend_<version>_<arch>.deb
set(TABMEND_PACKAGE_FILE "" CACHE FILEPATH "The Debian package to test, when set (scripts/package builds it)")
if(NOT TABMEND_PACKAGE_FILE)
  return()
endif()
add_test(NAME package
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/package_test.sh ${TABMEND_PACKAGE_FILE} ${PROJECT_VERSION})
set_tests_properties(package PROPERTIES LABELS package)
