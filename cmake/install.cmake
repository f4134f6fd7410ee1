# Installation: the programs, the FAQ page beside the desktop program (which
# looks for it beside its own executable), the desktop entry and the icon.
# The installed programs are given the capture capabilities, so that a normal
# user can capture without root.
#
# Include this file after the program targets are defined.

include(GNUInstallDirs)

set(LUMACAP_RESOURCE_DIR ${PROJECT_SOURCE_DIR}/resources)

set(LUMACAP_INSTALLED_PROGRAMS)
foreach(program lumacap lumacap-cli)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    list(APPEND LUMACAP_INSTALLED_PROGRAMS ${program})
  endif()
endforeach()

if(TARGET lumacap)
  install(FILES ${LUMACAP_RESOURCE_DIR}/LumacapFAQ.html DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${LUMACAP_RESOURCE_DIR}/lumacap.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${LUMACAP_RESOURCE_DIR}/lumacap.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

  # The built program finds its FAQ page too: copy it beside the executable.
  # configure_file copies again whenever the page changes.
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

if(LUMACAP_INSTALLED_PROGRAMS)
  # Capturing needs CAP_NET_RAW and CAP_NET_ADMIN. A missing setcap or one
  # that fails (not root, a file system without extended attributes) only
  # warns: the files are installed either way and can run as root.
  set(LUMACAP_SETCAP_SCRIPT [==[
set(programs "@LUMACAP_INSTALLED_PROGRAMS@")
set(bindir "@CMAKE_INSTALL_BINDIR@")
if(NOT IS_ABSOLUTE "${bindir}")
  set(bindir "${CMAKE_INSTALL_PREFIX}/${bindir}")
endif()
find_program(LUMACAP_SETCAP setcap PATHS /usr/sbin /sbin NO_CACHE)
foreach(program IN LISTS programs)
  set(file "$ENV{DESTDIR}${bindir}/${program}")
  set(how "run it as root, or run: sudo setcap cap_net_raw,cap_net_admin+eip ${file}")
  if(NOT LUMACAP_SETCAP)
    message(WARNING "setcap was not found (Debian package libcap2-bin): ${file} cannot capture as a normal user; ${how}")
    continue()
  endif()
  execute_process(COMMAND "${LUMACAP_SETCAP}" cap_net_raw,cap_net_admin+eip "${file}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 0)
    message(STATUS "Capture capabilities given: ${file}")
  else()
    string(STRIP "${output}" output)
    message(WARNING "setcap failed (${output}): ${file} cannot capture as a normal user; ${how}")
  endif()
endforeach()
]==])
  string(CONFIGURE "${LUMACAP_SETCAP_SCRIPT}" LUMACAP_SETCAP_SCRIPT @ONLY)
  install(CODE "${LUMACAP_SETCAP_SCRIPT}")
endif()
