# Where an installation puts its files (GNUInstallDirs), known before the folders' targets are made:
# the programs find their data and their IBus component relative to their own folder, so the same
# build runs from the build tree, from a staging folder and from its package.
#   <prefix>/bin/Tamsel                              a link to the program in the program folder
#   <prefix>/libexec/tamsel/                         Tamsel, TamselInput, tamsel-info.json, the manifests
#   <prefix>/share/tamsel/                           the bundled data (sound packs)
#   <prefix>/share/ibus/component/tamsel.xml         TamselInput's IBus component
#   <prefix>/share/applications/org.tamsel.desktop   the desktop entry, with its icon in share/icons
#   <prefix>/lib/environment.d/90tamsel-qt-accessibility.conf   Qt's accessibility on in the session
#   /etc/X11/Xsession.d/90tamsel-qt-accessibility     the same for X sessions (<prefix>/etc/… off /usr)
# The prefix (/usr unless one is given) and the documentation folder are set in the top CMakeLists.txt,
# before any package includes GNUInstallDirs.
include(GNUInstallDirs)

set(TAMSEL_INSTALL_PROGRAM_DIR "${CMAKE_INSTALL_LIBEXECDIR}/tamsel")
set(TAMSEL_INSTALL_SHARE_DIR "${CMAKE_INSTALL_DATADIR}/tamsel")
set(TAMSEL_INSTALL_COMPONENT_DIR "${CMAKE_INSTALL_DATADIR}/ibus/component")
set(TAMSEL_INSTALL_COMPONENT_NAME "tamsel.xml")
# systemd reads <prefix>/lib/environment.d whatever the libraries' folder is.
set(TAMSEL_INSTALL_ENVIRONMENT_FILE "lib/environment.d/90tamsel-qt-accessibility.conf")
set(TAMSEL_INSTALL_XSESSION_FILE "X11/Xsession.d/90tamsel-qt-accessibility")

# The same folders as seen from the program folder, installed and in the build tree.
file(RELATIVE_PATH TAMSEL_INSTALLED_SHARE_FROM_PROGRAM
  "/prefix/${TAMSEL_INSTALL_PROGRAM_DIR}" "/prefix/${TAMSEL_INSTALL_SHARE_DIR}")
file(RELATIVE_PATH TAMSEL_INSTALLED_COMPONENT_FROM_PROGRAM
  "/prefix/${TAMSEL_INSTALL_PROGRAM_DIR}" "/prefix/${TAMSEL_INSTALL_COMPONENT_DIR}/${TAMSEL_INSTALL_COMPONENT_NAME}")
file(RELATIVE_PATH TAMSEL_BUILD_SHARE_FROM_PROGRAM "${TAMSEL_PROGRAM_DIR}" "${PROJECT_BINARY_DIR}/share/tamsel")
