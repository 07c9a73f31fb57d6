# What `cmake --install` and the Debian package (`cpack -G DEB`) put on a machine, in the layout of
# cmake/install_layout.cmake. The files that name paths of the installation (the IBus component, the
# desktop entry) and the manifests of the programs' digests are written at install time, from the
# prefix and the installed files (cmake/install/write_installed_files.cmake), so that a staged, a
# source and a package installation each verify as they are.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS Tamsel TamselInput RUNTIME DESTINATION "${TAMSEL_INSTALL_PROGRAM_DIR}")
install(FILES "${TAMSEL_PROGRAM_DIR}/tamsel-info.json" DESTINATION "${TAMSEL_INSTALL_PROGRAM_DIR}")
# The bundled data the build made (resourceRoots(), the sound packs).
install(DIRECTORY "${PROJECT_BINARY_DIR}/share/tamsel/" DESTINATION "${TAMSEL_INSTALL_SHARE_DIR}")
install(FILES "${PROJECT_SOURCE_DIR}/cmake/install/tamsel.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps" RENAME "${TAMSEL_ID_PREFIX}.svg")
install(FILES "${PROJECT_SOURCE_DIR}/cmake/install/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
set(TAMSEL_PACKAGE_MAINTAINER "Tamsel developers <developers@tamsel.org>" CACHE STRING
    "The package's maintainer (also the Debian changelog's)")

# After the programs (install rules run in order): the links in bin/, the manifests, the component,
# the desktop entry and the Debian changelog.
file(RELATIVE_PATH _tamsel_link_target "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${TAMSEL_INSTALL_PROGRAM_DIR}/Tamsel")
install(CODE "
  set(TAMSEL_SOURCE_DIR [[${PROJECT_SOURCE_DIR}]])
  set(TAMSEL_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
  set(TAMSEL_LINK_TARGET [[${_tamsel_link_target}]])
  set(TAMSEL_PROGRAM_FOLDER [[${TAMSEL_INSTALL_PROGRAM_DIR}]])
  set(TAMSEL_COMPONENT_FILE [[${TAMSEL_INSTALL_COMPONENT_DIR}/${TAMSEL_INSTALL_COMPONENT_NAME}]])
  set(TAMSEL_DESKTOP_FILE [[${CMAKE_INSTALL_DATADIR}/applications/${TAMSEL_ID_PREFIX}.desktop]])
  set(TAMSEL_ICON_FILE [[${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps/${TAMSEL_ID_PREFIX}.svg]])
  set(TAMSEL_DOC_FOLDER [[${CMAKE_INSTALL_DOCDIR}]])
  set(TAMSEL_ENVIRONMENT_FILE [[${TAMSEL_INSTALL_ENVIRONMENT_FILE}]])
  set(TAMSEL_XSESSION_FILE [[${TAMSEL_INSTALL_XSESSION_FILE}]])
  set(TAMSEL_APP_ID [[${TAMSEL_ID_PREFIX}]])
  set(TAMSEL_INPUT_ID [[${TAMSEL_INPUT_BUNDLE_ID}]])
  set(TAMSEL_TRANSCRIBE_ID [[${TAMSEL_ID_PREFIX}.transcribe]])
  set(TAMSEL_TEAM [[${TAMSEL_TEAM_ID}]])
  set(TAMSEL_VERSION [[${TAMSEL_VERSION}]])
  set(TAMSEL_PACKAGE_VERSION [[${TAMSEL_VERSION}-${TAMSEL_BUILD_NUMBER}]])
  set(TAMSEL_MAINTAINER [[${TAMSEL_PACKAGE_MAINTAINER}]])
  include([[${PROJECT_SOURCE_DIR}/cmake/install/write_installed_files.cmake]])
")

# The Debian package: its Depends come from the libraries the programs link (dpkg-shlibdeps).
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tamsel")
set(CPACK_PACKAGE_VERSION "${TAMSEL_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "on-device dictation into any text field")
set(CPACK_PACKAGE_DESCRIPTION "Hold the dictation key, speak, and the recognised text appears in the focused
text field, first as provisional text, then committed when the key is let go.
Recognition runs on this machine with Tamsel's own streaming speech engine.
The package holds the resident program Tamsel and its IBus input method.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${TAMSEL_BUILD_NUMBER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAMSEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A file in /etc is the administrator's to change: dpkg keeps their copy across upgrades.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  file(WRITE "${PROJECT_BINARY_DIR}/debian-control/conffiles" "/etc/${TAMSEL_INSTALL_XSESSION_FILE}\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/debian-control/conffiles")
endif()
# TamselInput is an IBus engine: without the daemon nothing reaches a field.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ibus")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ibus-gtk3, pulseaudio | pipewire-pulse")
include(CPack)
