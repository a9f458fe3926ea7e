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
# The installer's own version information, as Windows shows it in the file's properties: the program's
# product name, version and copyright (app/CMakeLists.txt).
get_directory_property(pqv_copyright DIRECTORY ${PROJECT_SOURCE_DIR}/app DEFINITION PQV_COPYRIGHT)
set(pqv_installer_version_info "VIProductVersion \"${PROJECT_VERSION}.0\"
VIFileVersion \"${PROJECT_VERSION}.0\"
VIAddVersionKey \"ProductName\" \"${CPACK_NSIS_PACKAGE_NAME}\"
VIAddVersionKey \"ProductVersion\" \"${PROJECT_VERSION}\"
VIAddVersionKey \"FileVersion\" \"${PROJECT_VERSION}\"
VIAddVersionKey \"FileDescription\" \"${CPACK_NSIS_PACKAGE_NAME} installer\"
VIAddVersionKey \"CompanyName\" \"${CPACK_PACKAGE_VENDOR}\"
VIAddVersionKey \"LegalCopyright\" \"${pqv_copyright}\"")
# The installer records its folder under Software\VENDOR\KEY and the uninstaller removes only KEY: the
# vendor's key goes too, once the uninstall is done and the key is empty, so that nothing is left behind.
set(CPACK_NSIS_DEFINES "!include \"FileFunc.nsh\"
${pqv_installer_version_info}
Function un.onUninstSuccess
  DeleteRegKey /ifempty SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\"
FunctionEnd")
# The uninstall entry besides what CPack writes: the website (its link in the list of programs), the
# install folder and the size of what was installed (in KB). The uninstaller removes the entry whole.
if(PQV_CONTACT_WEBSITE)
  set(CPACK_NSIS_URL_INFO_ABOUT "${PQV_CONTACT_WEBSITE}")
endif()
set(pqv_uninstall_key "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "WriteRegStr SHCTX \"${pqv_uninstall_key}\" \"InstallLocation\" \"$INSTDIR\"
  \${GetSize} \"$INSTDIR\" \"/S=0K\" $0 $1 $2
  IntFmt $0 \"0x%08X\" $0
  WriteRegDWORD SHCTX \"${pqv_uninstall_key}\" \"EstimatedSize\" \"$0\"")
# Values reach the installer's script as they are written here (quotes, backslashes).
set(CPACK_VERBATIM_VARIABLES ON)
