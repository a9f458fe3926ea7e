# The program's packages, made by CPack from the normal build (cpack in a build folder; scripts/package.sh
# configures one with the system's build flags): a Debian package on Linux, the Windows packages on
# Windows. What each holds comes from the install rules of the folders.
set(CPACK_PACKAGE_NAME printqueue)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Print Queue Viewer developers")
if(NOT DEFINED PQV_CONTACT_EMAIL)
  set(PQV_CONTACT_EMAIL "queries@example.org")
endif()
if(NOT DEFINED PQV_CONTACT_WEBSITE)
  set(PQV_CONTACT_WEBSITE "https://www.example.org/")
endif()
set(CPACK_PACKAGE_CONTACT "${CPACK_PACKAGE_VENDOR} <${PQV_CONTACT_EMAIL}>")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PQV_CONTACT_WEBSITE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer of the printers and queued jobs of the print spooler")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Print Queue Viewer")
set(CPACK_STRIP_FILES TRUE)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND EXISTS "${CMAKE_CURRENT_LIST_DIR}/PackagingDebian.cmake")
  include("${CMAKE_CURRENT_LIST_DIR}/PackagingDebian.cmake")
elseif(WIN32 AND EXISTS "${CMAKE_CURRENT_LIST_DIR}/PackagingWindows.cmake")
  include("${CMAKE_CURRENT_LIST_DIR}/PackagingWindows.cmake")
endif()

# The source package, made by `cpack --config CPackSourceConfig.cmake` in a build folder:
# printqueue-VERSION.tar.xz, one folder printqueue-VERSION/ holding the tree of the last commit as
# `git archive` gives it (cmake/PackagingSource.cmake, read by CPack as it packs); outside a git checkout,
# the tree as it is, without build folders and packages.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME printqueue-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/[.]git$" "/build[^/]*/" "/_CPack_Packages/" "[.]swp$" "~$")
set(CPACK_PQV_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/PackagingSource.cmake")

include(CPack)
