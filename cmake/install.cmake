# Installation: the programs, the capture helper, the FAQ page, the desktop
# entry, the icon and the capture file types, the manual pages and
# lumacap-cli's bash completion.
#
# Only lumacap-capture holds a capability (cap_net_raw, nothing else), and
# only members of the group lumacap may run it: root:lumacap, mode 0750. The
# programs a user runs hold none, so nothing they load (a Qt plugin named in
# the environment, a library) ever runs with a privilege. `make uninstall`
# (cmake/uninstall.cmake) removes what this puts in place.
#
# The files belong to the default install component; what is done to this
# machine (the group, the helper's owner and capability, the desktop's
# databases, the list of folders for `make uninstall`) belongs to the
# component `machine_setup`. `make install` runs both; the Debian package
# (cmake/package.cmake) takes the files alone, and its maintainer scripts do
# the rest on the machine it is installed on.
#
# Include this file after the program targets are defined.

include(GNUInstallDirs)

set(LUMACAP_RESOURCE_DIR ${PROJECT_SOURCE_DIR}/resources)
# The program's AppStream id, which names its metainfo file.
set(LUMACAP_APPSTREAM_ID org.lumacap.Lumacap)

# The installed places the programs look in, from the prefix this build is
# configured with: the settings rule needs the programs' folder, the FAQ
# command the data folder. Written only when they change, so a reconfigure
# rebuilds nothing.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/lumacap/install_dirs.h @ONLY CONTENT [==[
#pragma once

// Where `make install` puts the programs and their data (generated from the
// install prefix the build was configured with).
namespace lumacap {

inline constexpr char kInstalledBinDir[] = R"lumacap(@CMAKE_INSTALL_FULL_BINDIR@)lumacap";
inline constexpr char kInstalledDataDir[] = R"lumacap(@CMAKE_INSTALL_FULL_DATADIR@/lumacap)lumacap";

}  // namespace lumacap
]==])

# Where each kind of file goes, relative to the prefix (or absolute).
set(LUMACAP_MAN1_DIR ${CMAKE_INSTALL_MANDIR}/man1)
set(LUMACAP_DATA_DIR ${CMAKE_INSTALL_DATADIR}/lumacap)
# bash-completion loads a command's completion from the file named after it.
set(LUMACAP_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
set(LUMACAP_APPLICATIONS_DIR ${CMAKE_INSTALL_DATADIR}/applications)
set(LUMACAP_ICON_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
set(LUMACAP_MIME_DIR ${CMAKE_INSTALL_DATADIR}/mime)
# AppStream: what software centres show of the program.
set(LUMACAP_METAINFO_DIR ${CMAKE_INSTALL_DATADIR}/metainfo)

set(LUMACAP_INSTALL_FOLDERS ${CMAKE_INSTALL_BINDIR})
if(TARGET lumacap-cli OR TARGET lumacap-capture OR TARGET lumacap)
  list(APPEND LUMACAP_INSTALL_FOLDERS ${LUMACAP_MAN1_DIR})
endif()
if(TARGET lumacap-cli)
  list(APPEND LUMACAP_INSTALL_FOLDERS ${LUMACAP_COMPLETION_DIR})
endif()
if(TARGET lumacap)
  list(APPEND LUMACAP_INSTALL_FOLDERS ${LUMACAP_DATA_DIR} ${LUMACAP_APPLICATIONS_DIR}
       ${LUMACAP_ICON_DIR} ${LUMACAP_MIME_DIR}/packages ${LUMACAP_METAINFO_DIR})
endif()

# What the install-time scripts need to know of this configuration. First of
# all, the folders the install is about to create are written down, so that
# `make uninstall` can take away those and no other.
install(CODE "
set(LUMACAP_INSTALL_FOLDERS \"${LUMACAP_INSTALL_FOLDERS}\")
set(LUMACAP_FOLDERS_RECORD \"${CMAKE_BINARY_DIR}/install_folders.txt\")
set(LUMACAP_VERSION \"${PROJECT_VERSION}\")
set(LUMACAP_BIN_DIR \"${CMAKE_INSTALL_BINDIR}\")
set(LUMACAP_APPLICATIONS_DIR \"${LUMACAP_APPLICATIONS_DIR}\")
set(LUMACAP_MIME_DIR \"${LUMACAP_MIME_DIR}\")
" COMPONENT machine_setup)
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_record_folders.cmake COMPONENT machine_setup)

foreach(program lumacap lumacap-cli)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${LUMACAP_RESOURCE_DIR}/${program}.1 DESTINATION ${LUMACAP_MAN1_DIR})
  endif()
endforeach()

if(TARGET lumacap-cli)
  install(FILES ${LUMACAP_RESOURCE_DIR}/lumacap-cli.bash-completion
          DESTINATION ${LUMACAP_COMPLETION_DIR} RENAME lumacap-cli)
endif()

set(LUMACAP_INSTALL_HELPER OFF)
if(TARGET lumacap-capture)
  set(LUMACAP_INSTALL_HELPER ON)
  install(TARGETS lumacap-capture RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
  install(FILES ${LUMACAP_RESOURCE_DIR}/lumacap-capture.1 DESTINATION ${LUMACAP_MAN1_DIR})
endif()

if(TARGET lumacap)
  install(FILES ${LUMACAP_RESOURCE_DIR}/LumacapFAQ.html DESTINATION ${LUMACAP_DATA_DIR})
  install(FILES ${LUMACAP_RESOURCE_DIR}/lumacap.desktop DESTINATION ${LUMACAP_APPLICATIONS_DIR})
  install(FILES ${LUMACAP_RESOURCE_DIR}/lumacap.svg DESTINATION ${LUMACAP_ICON_DIR})
  # The pcap and pcapng types that the desktop entry opens: a system may have
  # no definition of them.
  install(FILES ${LUMACAP_RESOURCE_DIR}/lumacap-mime.xml DESTINATION ${LUMACAP_MIME_DIR}/packages
          RENAME lumacap.xml)
  # Named after the program's AppStream id, as software centres look it up.
  install(FILES ${LUMACAP_RESOURCE_DIR}/lumacap.metainfo.xml DESTINATION ${LUMACAP_METAINFO_DIR}
          RENAME ${LUMACAP_APPSTREAM_ID}.metainfo.xml)

  # The built program finds its FAQ page too: it looks beside its own
  # executable first. configure_file copies again whenever the page changes.
  get_target_property(LUMACAP_PROGRAM_DIR lumacap RUNTIME_OUTPUT_DIRECTORY)
  if(NOT LUMACAP_PROGRAM_DIR)
    get_target_property(LUMACAP_PROGRAM_DIR lumacap BINARY_DIR)
  endif()
  if(LUMACAP_PROGRAM_DIR MATCHES "\\$<")
    file(GENERATE OUTPUT $<TARGET_FILE_DIR:lumacap>/LumacapFAQ.html
         INPUT ${LUMACAP_RESOURCE_DIR}/LumacapFAQ.html)
  else()
    configure_file(${LUMACAP_RESOURCE_DIR}/LumacapFAQ.html
                   ${LUMACAP_PROGRAM_DIR}/LumacapFAQ.html COPYONLY)
  endif()
endif()

# Runs after the files are in place (DESTDIR and --prefix honoured). A step
# that cannot be done here (not root, a file system without extended
# attributes, no groupadd) is reported with the commands that finish it by
# hand; every file is installed either way.
set(LUMACAP_PRIVILEGE_SCRIPT [==[
set(bindir "@CMAKE_INSTALL_BINDIR@")
if(NOT IS_ABSOLUTE "${bindir}")
  set(bindir "${CMAKE_INSTALL_PREFIX}/${bindir}")
endif()
set(bindir "$ENV{DESTDIR}${bindir}")
find_program(LUMACAP_SETCAP setcap PATHS /usr/sbin /sbin NO_CACHE)
find_program(LUMACAP_GETCAP getcap PATHS /usr/sbin /sbin NO_CACHE)
find_program(LUMACAP_GROUPADD groupadd PATHS /usr/sbin /sbin NO_CACHE NO_DEFAULT_PATH)
find_program(LUMACAP_GETENT getent NO_CACHE)
find_program(LUMACAP_CHOWN chown NO_CACHE)

# Earlier versions gave the programs themselves the capture capabilities, and
# an unchanged program file is not copied again: take them away.
foreach(program lumacap lumacap-cli)
  set(file "${bindir}/${program}")
  if(NOT EXISTS "${file}" OR NOT LUMACAP_GETCAP)
    continue()
  endif()
  execute_process(COMMAND "${LUMACAP_GETCAP}" "${file}" OUTPUT_VARIABLE caps ERROR_QUIET)
  if(caps MATCHES "cap_")
    execute_process(COMMAND "${LUMACAP_SETCAP}" -r "${file}" RESULT_VARIABLE result
                    OUTPUT_QUIET ERROR_QUIET)
    if(result EQUAL 0)
      message(STATUS "Capabilities removed from ${file}: only lumacap-capture holds one now")
    else()
      message(WARNING "${file} still holds capabilities from an earlier install; "
                      "remove them as root:\n  setcap -r ${file}")
    endif()
  endif()
endforeach()

# Runs a command of the helper's set-up. `ok` says whether it succeeded;
# when it did not, its output joins the problems, after `what` when given
# ("what (output)").
function(lumacap_try ok what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  string(STRIP "${output}" output)
  if(result EQUAL 0)
    set(${ok} TRUE PARENT_SCOPE)
    return()
  endif()
  set(${ok} FALSE PARENT_SCOPE)
  if(NOT what STREQUAL "")
    set(output "${what} (${output})")
  endif()
  list(APPEND problems "${output}")
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

# This runs inside the generated install script: no return(), which would
# skip the rest of it (the install manifest among it).
if("@LUMACAP_INSTALL_HELPER@" STREQUAL "ON")
  set(helper "${bindir}/lumacap-capture")
  set(problems)
  set(commands)

  # The group whose members may capture.
  set(have_group FALSE)
  if(LUMACAP_GETENT)
    execute_process(COMMAND "${LUMACAP_GETENT}" group lumacap RESULT_VARIABLE result
                    OUTPUT_QUIET ERROR_QUIET)
    if(result EQUAL 0)
      set(have_group TRUE)
    endif()
  elseif(EXISTS /etc/group)
    file(STRINGS /etc/group entry REGEX "^lumacap:")
    if(entry)
      set(have_group TRUE)
    endif()
  endif()
  set(created_group FALSE)
  if(NOT have_group)
    if(LUMACAP_GROUPADD)
      lumacap_try(have_group "the group lumacap could not be created" "${LUMACAP_GROUPADD}"
                  --system lumacap)
      if(have_group)
        set(created_group TRUE)
        message(STATUS "Created the system group lumacap")
      endif()
    else()
      list(APPEND problems "groupadd was not found in /usr/sbin or /sbin (Debian package passwd)")
    endif()
    list(APPEND commands "groupadd --system lumacap")
  endif()

  # Owner first: a change of owner clears the file's capabilities.
  set(owned FALSE)
  if(have_group AND LUMACAP_CHOWN)
    lumacap_try(owned "" "${LUMACAP_CHOWN}" root:lumacap "${helper}")
  endif()
  # Only the owner and the group may run it, whoever owns it now.
  file(CHMOD "${helper}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
  if(NOT owned)
    list(APPEND commands "chown root:lumacap ${helper}" "chmod 0750 ${helper}")
  endif()

  set(capable FALSE)
  if(owned AND LUMACAP_SETCAP)
    lumacap_try(capable "setcap failed" "${LUMACAP_SETCAP}" cap_net_raw=ep "${helper}")
  elseif(NOT LUMACAP_SETCAP)
    list(APPEND problems "setcap was not found (Debian package libcap2-bin)")
  endif()
  if(NOT capable)
    list(APPEND commands "setcap cap_net_raw=ep ${helper}")
  endif()

  # For the summary at the end of the install.
  set(LUMACAP_HELPER_CAPABLE ${capable})
  set(LUMACAP_HELPER_PROBLEMS "${problems}")
  set(LUMACAP_HELPER_COMMANDS "${commands}")
  set(LUMACAP_GROUP_CREATED ${created_group})
endif()
]==])
string(CONFIGURE "${LUMACAP_PRIVILEGE_SCRIPT}" LUMACAP_PRIVILEGE_SCRIPT @ONLY)
install(CODE "${LUMACAP_PRIVILEGE_SCRIPT}" COMPONENT machine_setup)

# Last: the desktop's databases learn the new entry and types, and a short
# summary says what went where and what is left to do.
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_finish.cmake COMPONENT machine_setup)

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  COMMENT "Removing what the last install from this build folder put in place"
  VERBATIM)
