# The Debian package of the Linux program (scripts/package builds it with `cpack -G DEB`):
#   /usr/sbin/tabmend                     the static program, stripped
#   /usr/share/man/man8/tabmend.8.gz      the manual page
#   /usr/share/doc/tabmend/copyright
# The program is static, so the package depends on nothing.

find_program(TABMEND_GZIP gzip)
if(NOT TABMEND_GZIP)
  message(FATAL_ERROR "gzip is needed to compress the manual page")
endif()
# -n leaves out the name and time, so that the same page always gives the same bytes.
set(manualPage ${CMAKE_CURRENT_BINARY_DIR}/tabmend.8.gz)
add_custom_command(OUTPUT ${manualPage}
  COMMAND ${TABMEND_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/docs/tabmend.8 > ${manualPage}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/tabmend.8
  COMMENT "Compressing the manual page")
add_custom_target(manual_page ALL DEPENDS ${manualPage})

install(FILES ${manualPage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES docs/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(TABMEND_PACKAGE_MAINTAINER "Tabmend maintainers <maintainers@users.noreply.c-seed-160b064d.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tabmend)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "repair the MBR partition table of a disk or disk image")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Tabmend reads sector 0 and the chains of extended boot records of one disk,\n"
  "plans every partition as primary, logical or omitted, lets the administrator\n"
  "change the plan from a one-letter menu, and writes a fresh MBR and EBR chain.\n"
  "The program is linked statically and runs from any rescue system.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TABMEND_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
include(CPack)
