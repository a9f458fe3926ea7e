# The Windows packages, made by `cpack` in the Windows build folder: a ZIP of the folder to copy (what
# `cmake --install --strip` makes) and an installer (NSIS: Debian's nsis package gives makensis) with the
# licence page, a Start-menu shortcut and an uninstaller that removes what it installed. Included before
# include(CPack) on Windows.
set(CPACK_GENERATOR ZIP NSIS)
if(NOT CPACK_PACKAGE_NAME)
  set(CPACK_PACKAGE_NAME printqueue)
endif()
if(NOT CPACK_PACKAGE_VENDOR)
  set(CPACK_PACKAGE_VENDOR "Print Queue Viewer developers")
endif()
if(NOT CPACK_PACKAGE_DESCRIPTION_SUMMARY)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Shows the print spooler's printers and the queued jobs of the one chosen")
endif()
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME printqueue-${PROJECT_VERSION}-win32)
# The program and its DLLs at the top of the ZIP and of the install folder, as the program expects them.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

# One name for the install folder, the Start-menu folder, the uninstall entry and the installer's title.
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Print Queue Viewer")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Print Queue Viewer")
set(CPACK_NSIS_DISPLAY_NAME "Print Queue Viewer")
set(CPACK_NSIS_PACKAGE_NAME "Print Queue Viewer")
# The Start-menu shortcut to the program, which sits at the top of the install folder.
set(CPACK_PACKAGE_EXECUTABLES printqueue "Print Queue Viewer")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_INSTALLED_ICON_NAME printqueue.exe)
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/resources/printqueue.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/resources/printqueue.ico)
set(CPACK_NSIS_MUI_FINISHPAGE_RUN printqueue.exe)
# A second install over an older one removes the older one first; the 32-bit program goes into the
# 32-bit Program Files folder.
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
# The installer records its folder under Software\VENDOR\KEY and the uninstaller removes only KEY: the
# vendor's key goes too, once the uninstall is done and the key is empty, so that nothing is left behind.
set(CPACK_NSIS_DEFINES "Function un.onUninstSuccess
  DeleteRegKey /ifempty SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\"
FunctionEnd")
# Values reach the installer's script as they are written here (quotes, backslashes).
set(CPACK_VERBATIM_VARIABLES ON)
