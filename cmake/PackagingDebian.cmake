# The Debian package: printqueue_VERSION-RELEASE_ARCH.deb, installed under /usr. Its libraries' packages
# are found by dpkg-shlibdeps; the programs the page-count helper runs are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_NAME printqueue)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# cupsfilter (cups) with the CUPS filters (cups-filters) and Ghostscript convert documents to count their
# pages, bubblewrap confines the helper's converters; cups-client gives lpstat and the client set-up.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cups-client, cups, cups-filters, ghostscript, bubblewrap (>= 0.8.0)")
# The window's 8-point font is DejaVu Sans Condensed, the face its list rows and captions are measured with.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-extra")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A small desktop window that lists the printers CUPS knows, local or remote,
and the queued jobs of the printer you pick, rebuilt every second; a click on
a job shows its details. Each job line has its id, printer, user, machine,
title, pages and submission time.
.
Where the print server has no page total for a job, the program counts its
documents in the background with a confined helper process.")

# The release of the package is the one its changelog names last, and its version the program's.
file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/changelog" pqv_changelog_head LIMIT_COUNT 1)
if(NOT pqv_changelog_head MATCHES "^printqueue \\(([^-)]+)-([^)]+)\\)")
  message(FATAL_ERROR "packaging/changelog: the first line does not name printqueue (VERSION-RELEASE)")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog names version ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})

# The program looks for its helper under the prefix it was built for.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "The Debian package installs under /usr: configure with -DCMAKE_INSTALL_PREFIX=/usr "
                 "(scripts/package.sh does) so that the program finds its helper where the package puts it")
endif()

# Stripped as Debian strips (dh_strip): besides the symbols, the compiler's .comment and .note sections,
# once CPack has installed the files it packs and before it packs them.
set(pqv_strip_script "${CMAKE_BINARY_DIR}/PackagingDebianStrip.cmake")
file(WRITE "${pqv_strip_script}" "
file(GLOB programs LIST_DIRECTORIES false \"\${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*\"
     \"\${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/libexec/printqueue/*\")
foreach(program IN LISTS programs)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note \"\${program}\"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
")
set(CPACK_PRE_BUILD_SCRIPTS "${pqv_strip_script}")
