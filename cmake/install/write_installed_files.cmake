# Runs at install time (cmake/install.cmake sets the TAMSEL_ values): writes the files that name the
# installation's own paths, under $DESTDIR, and lists them in the install manifest like the files
# install() copied. CMAKE_INSTALL_PREFIX is the prefix of this installation (cmake --install --prefix,
# or /usr for the package).
set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(_program_folder "${CMAKE_INSTALL_PREFIX}/${TAMSEL_PROGRAM_FOLDER}")

# Where PATH is installed: under the prefix, or where it says when absolute (/etc).
function(_tamsel_installed_path out path)
  if(NOT IS_ABSOLUTE "${path}")
    set(path "${CMAKE_INSTALL_PREFIX}/${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# The manifest names files as installed, without $DESTDIR (as CMake's own entries do).
function(_tamsel_installed_file path)
  _tamsel_installed_path(path "${path}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${path}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
  message(STATUS "Installing: $ENV{DESTDIR}${path}")
endfunction()

# The text of a value in XML (the component).
function(_tamsel_xml out value)
  string(REPLACE "&" "&amp;" value "${value}")
  string(REPLACE "<" "&lt;" value "${value}")
  string(REPLACE ">" "&gt;" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(_tamsel_configure template path)
  _tamsel_installed_path(installed "${path}")
  configure_file("${TAMSEL_SOURCE_DIR}/cmake/install/${template}" "$ENV{DESTDIR}${installed}" @ONLY)
  file(CHMOD "$ENV{DESTDIR}${installed}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  _tamsel_installed_file("${installed}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# The resident program on the PATH: a relative link, so that a staged tree links into itself.
file(MAKE_DIRECTORY "${_root}/${TAMSEL_BINDIR}")
file(CREATE_LINK "${TAMSEL_LINK_TARGET}" "${_root}/${TAMSEL_BINDIR}/Tamsel" SYMBOLIC)
_tamsel_installed_file("${TAMSEL_BINDIR}/Tamsel")
# The command line's file transcription beside it.
file(RELATIVE_PATH _transcribe_target "/prefix/${TAMSEL_BINDIR}" "/prefix/${TAMSEL_PROGRAM_FOLDER}/tamsel-transcribe")
file(CREATE_LINK "${_transcribe_target}" "${_root}/${TAMSEL_BINDIR}/tamsel-transcribe" SYMBOLIC)
_tamsel_installed_file("${TAMSEL_BINDIR}/tamsel-transcribe")

# The manifests the socket peer checks read: the digests of the programs as installed (stripped,
# their run paths rewritten), not as built.
foreach(pair "Tamsel|${TAMSEL_APP_ID}" "TamselInput|${TAMSEL_INPUT_ID}" "tamsel-transcribe|${TAMSEL_TRANSCRIBE_ID}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 PROGRAM)
  list(GET pair 1 IDENTIFIER)
  set(PROGRAM "${_root}/${TAMSEL_PROGRAM_FOLDER}/${PROGRAM}")
  set(TEAM "${TAMSEL_TEAM}")
  set(OUTPUT "${_root}/${TAMSEL_PROGRAM_FOLDER}/${IDENTIFIER}.manifest.json")
  include("${TAMSEL_SOURCE_DIR}/cmake/write_manifest.cmake")
  file(CHMOD "${OUTPUT}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  _tamsel_installed_file("${TAMSEL_PROGRAM_FOLDER}/${IDENTIFIER}.manifest.json")
endforeach()

# TamselInput's IBus component and the desktop entry, naming this installation's programs.
_tamsel_xml(INPUT_ID "${TAMSEL_INPUT_ID}")
_tamsel_xml(INPUT_PROGRAM "${_program_folder}/TamselInput")
_tamsel_xml(ICON "${CMAKE_INSTALL_PREFIX}/${TAMSEL_ICON_FILE}")
_tamsel_xml(VERSION "${TAMSEL_VERSION}")
_tamsel_configure(tamsel.xml.in "${TAMSEL_COMPONENT_FILE}")
set(PROGRAM "${CMAKE_INSTALL_PREFIX}/${TAMSEL_BINDIR}/Tamsel")
set(ICON_NAME "${TAMSEL_APP_ID}")
# Settings deep links (<identifier prefix>://settings/…) open through "Tamsel open URL".
set(SCHEME "${TAMSEL_APP_ID}")
_tamsel_configure(tamsel.desktop.in "${TAMSEL_DESKTOP_FILE}")

# Qt's accessibility on for the whole session (qt-accessibility.conf says why): systemd's user
# environment, and the start scripts of the X sessions it does not reach. /etc beside the /usr prefix
# (GNUInstallDirs' rule), the prefix's own etc elsewhere.
_tamsel_configure(qt-accessibility.conf "${TAMSEL_ENVIRONMENT_FILE}")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_xsession "/etc/${TAMSEL_XSESSION_FILE}")
else()
  set(_xsession "${CMAKE_INSTALL_PREFIX}/etc/${TAMSEL_XSESSION_FILE}")
endif()
_tamsel_configure(qt-accessibility.xsession "${_xsession}")

# Debian's changelog of the package, compressed as its rules ask (gzip -9n: no name, no time).
set(PACKAGE_VERSION "${TAMSEL_PACKAGE_VERSION}")
set(MAINTAINER "${TAMSEL_MAINTAINER}")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY "${TAMSEL_SOURCE_DIR}"
                  OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT _epoch MATCHES "^[0-9]+$")
  set(_epoch 0)
endif()
execute_process(COMMAND date -u -R -d "@${_epoch}" OUTPUT_VARIABLE DATE OUTPUT_STRIP_TRAILING_WHITESPACE)
set(_changelog "${_root}/${TAMSEL_DOC_FOLDER}/changelog.Debian")
configure_file("${TAMSEL_SOURCE_DIR}/cmake/install/changelog.Debian.in" "${_changelog}" @ONLY)
execute_process(COMMAND gzip -9nf "${_changelog}" RESULT_VARIABLE _gzipped)
if(NOT _gzipped EQUAL 0)
  message(FATAL_ERROR "gzip ${_changelog} failed")
endif()
file(CHMOD "${_changelog}.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
_tamsel_installed_file("${TAMSEL_DOC_FOLDER}/changelog.Debian.gz")
