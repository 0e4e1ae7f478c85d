# Installation into the standard prefix layout and the Debian package.
#
#   <prefix>/bin/norvek_antivirus                       the program
#   <prefix>/bin/ardyx-launcher                         what the menu entry runs
#   <prefix>/bin/ardyx-scan                             the command-line scanner (src/cli)
#   <prefix>/share/applications/ardyx.desktop           the menu entry, also "Open With" for
#                                                       folders and the judged file types
#   <prefix>/share/kio/servicemenus/ardyx-scan.desktop  KDE's file-manager action "使用Ardyx安全卫士扫描"
#   <prefix>/share/icons/hicolor/<size>/apps/ardyx.png  the application icon
#   <prefix>/share/ardyx/icons/                         the tray images (src/app/CMakeLists.txt)
#   <prefix>/share/ardyx/emoji/                         the symbol images (src/ui/CMakeLists.txt)
#   <prefix>/share/doc/ardyx/README.md
#   <prefix>/share/doc/ardyx/command-line.md, fleet.md, ardyx-scan.schema.json
#   <prefix>/share/ardyx/fleet/                         what a fleet runs the scanner with: the
#                                                       systemd timer, the Wazuh decoder, rules and
#                                                       active response, the osquery pack
#
# The tray images are found from the executable as <bin>/../share/ardyx/icons, so bin and the
# data directory stay at their GNU defaults. A package is built from a tree of its own:
#   cmake -S . -B build-pkg -DARDYX_TESTS=OFF -DARDYX_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr
#   cmake --build build-pkg && (cd build-pkg && cpack)    -> build-pkg/packages/ardyx_*.deb
include(GNUInstallDirs)

if(NOT DEFINED CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS)
  # Directories the installation creates do not depend on the builder's umask.
  set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

install(TARGETS norvek_antivirus RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/ardyx-launcher DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ardyx-scan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/data/icons/ardyx-256.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME ardyx.png)
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/ardyx-22.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/22x22/apps RENAME ardyx.png)

# The menu entry names the launcher by its absolute installed path. Inside a quoted Exec
# argument the characters " ` $ \ take a backslash, and the key's string value then doubles
# every backslash; % is doubled for the field-code rules.
set(_ardyx_launcher_path "${CMAKE_INSTALL_FULL_BINDIR}/ardyx-launcher")
string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" _ardyx_exec "${_ardyx_launcher_path}")
string(REPLACE "\\" "\\\\" _ardyx_exec "${_ardyx_exec}")
string(REPLACE "%" "%%" _ardyx_exec "${_ardyx_exec}")
if(_ardyx_launcher_path MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  set(_ardyx_exec "\"${_ardyx_exec}\"")
endif()
set(ARDYX_DESKTOP_EXEC "${_ardyx_exec}")
# TryExec is a plain string value, not a command line.
string(REPLACE "\\" "\\\\" ARDYX_DESKTOP_TRYEXEC "${_ardyx_launcher_path}")
# Tk names the root window's class after the interpreter's name, first letter raised.
set(ARDYX_WM_CLASS "Norvek_antivirus")
# The types the desktop offers the program for in "Open With": folders, and the types of the
# extensions the scanner judges (engine/settings.h) that the shared MIME database knows, with
# the executables and libraries that Linux files are judged as by their first bytes.
set(ARDYX_MIME_TYPES "inode/directory;application/x-ms-dos-executable;application/x-msi;\
application/vnd.android.package-archive;application/x-java-archive;application/javascript;\
application/x-php;application/x-asp;application/x-perl;application/x-ruby;text/x-python;\
text/x-python3;application/x-shellscript;text/vbscript;text/html;application/xhtml+xml;\
application/vnd.ms-word.document.macroEnabled.12;application/vnd.ms-word.template.macroEnabled.12;\
application/vnd.ms-powerpoint.presentation.macroEnabled.12;\
application/vnd.ms-excel.addin.macroEnabled.12;application/vnd.ms-excel.sheet.binary.macroEnabled.12;\
application/vnd.ms-excel.sheet.macroEnabled.12;application/x-executable;application/x-sharedlib;")
configure_file(${CMAKE_CURRENT_LIST_DIR}/ardyx.desktop.in ${PROJECT_BINARY_DIR}/ardyx.desktop
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ardyx.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# Dolphin's and Konqueror's context menu for files and folders. GNOME Files offers the program
# through the menu entry's "Open With" (its own scripts folder is per user, which a package
# does not write to).
configure_file(${CMAKE_CURRENT_LIST_DIR}/ardyx-scan.servicemenu.in
               ${PROJECT_BINARY_DIR}/ardyx-scan.desktop @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ardyx-scan.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kio/servicemenus)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/command-line.md ${PROJECT_SOURCE_DIR}/docs/fleet.md
              ${PROJECT_SOURCE_DIR}/docs/ardyx-scan.schema.json
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Examples for a fleet, installed where an administrator copies them from; nothing is enabled.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/systemd/ardyx-scan.service
              ${CMAKE_CURRENT_LIST_DIR}/systemd/ardyx-scan.timer
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ardyx/fleet/systemd)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/wazuh/ardyx_decoders.xml
              ${CMAKE_CURRENT_LIST_DIR}/wazuh/ardyx_rules.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ardyx/fleet/wazuh)
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/wazuh/ardyx-scan-ar
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ardyx/fleet/wazuh)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/osquery/ardyx.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ardyx/fleet/osquery)

# The Debian package.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "ardyx")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Ardyx")
set(CPACK_PACKAGE_CONTACT "Ardyx developers <maintainers@ardyx.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ardyx Security Guard, a desktop anti-virus scanner")
# The summary above is the first line of the package's description; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A Tk window in Simplified Chinese that judges files by their MD5 digest against a
signature list and by weighted heuristic patterns over script text, keeps threats in a
quarantine, and watches running processes in the background. The same engine runs on the
command line as ardyx-scan, for scripts and fleet tools (exit statuses, JSON lines).")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_STRIP_FILES ON)
# The shared libraries (libc6, libstdc++6, libtcl8.6, libtk8.6, libssl3, libpcre2-8-0,
# libx11-6) come from dpkg-shlibdeps; what the program loads or runs by name is listed: the
# tray and drag-and-drop extensions, ps and kill, and the fonts for the Chinese texts and the
# emoji icons.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "tk-tktray, tkdnd, procps, fonts-noto-cjk, fonts-noto-color-emoji")
# The Wazuh active response example (share/ardyx/fleet/wazuh/ardyx-scan-ar) is a Python script.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "ardyx")
set(CPACK_OUTPUT_FILE_PREFIX "packages")
include(CPack)
