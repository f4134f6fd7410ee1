# Installation: the programs, the capture helper, the FAQ page, the desktop
# entry and the icon, lumacap-cli's manual page and bash completion.
#
# Only lumacap-capture holds a capability (cap_net_raw, nothing else), and
# only members of the group lumacap may run it: root:lumacap, mode 0750. The
# programs a user runs hold none, so nothing they load (a Qt plugin named in
# the environment, a library) ever runs with a privilege. `make uninstall`
# (cmake/uninstall.cmake) removes what this puts in place.
#
# Include this file after the program targets are defined.

include(GNUInstallDirs)

set(LUMACAP_RESOURCE_DIR ${PROJECT_SOURCE_DIR}/resources)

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

foreach(program lumacap lumacap-cli)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

if(TARGET lumacap-cli)
  install(FILES ${LUMACAP_RESOURCE_DIR}/lumacap-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # bash-completion loads a command's completion from the file named after it.
  install(FILES ${LUMACAP_RESOURCE_DIR}/lumacap-cli.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME lumacap-cli)
endif()

set(LUMACAP_INSTALL_HELPER OFF)
if(TARGET lumacap-capture)
  set(LUMACAP_INSTALL_HELPER ON)
  install(TARGETS lumacap-capture RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
endif()

if(TARGET lumacap)
  install(FILES ${LUMACAP_RESOURCE_DIR}/LumacapFAQ.html DESTINATION ${CMAKE_INSTALL_DATADIR}/lumacap)
  install(FILES ${LUMACAP_RESOURCE_DIR}/lumacap.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${LUMACAP_RESOURCE_DIR}/lumacap.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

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
  if(NOT have_group)
    if(LUMACAP_GROUPADD)
      lumacap_try(have_group "the group lumacap could not be created" "${LUMACAP_GROUPADD}"
                  --system lumacap)
      if(have_group)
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

  if(capable)
    message(STATUS "${helper}: root:lumacap, mode 0750, cap_net_raw=ep. "
                   "Members of the group lumacap can capture: "
                   "sudo usermod -aG lumacap USER, then log in again.")
  else()
    list(JOIN problems "; " problems)
    list(JOIN commands "\n  " commands)
    message(WARNING "Everything is installed, but only root can capture yet: ${problems}. "
                    "To let members of the group lumacap capture, run as root:\n  ${commands}\n"
                    "then add each user: usermod -aG lumacap USER (it applies from their next login).")
  endif()
endif()
]==])
string(CONFIGURE "${LUMACAP_PRIVILEGE_SCRIPT}" LUMACAP_PRIVILEGE_SCRIPT @ONLY)
install(CODE "${LUMACAP_PRIVILEGE_SCRIPT}")

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  COMMENT "Removing what the last install from this build folder put in place"
  VERBATIM)
