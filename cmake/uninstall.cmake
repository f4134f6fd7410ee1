# Removes what an install from a build folder put in place, as that install
# listed it in the build folder's install_manifest.txt. The list holds the
# paths without DESTDIR; give the same DESTDIR as to the install:
#
#   DESTDIR=/tmp/stage cmake -DMANIFEST=build/install_manifest.txt -P cmake/uninstall.cmake
#
# The group lumacap is left: other users may have been made members of it,
# and taking it away is the administrator's decision.

if(NOT MANIFEST)
  set(MANIFEST install_manifest.txt)
endif()
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} does not exist: nothing was installed from this build "
                      "folder (or it was installed from another one).")
endif()

file(STRINGS "${MANIFEST}" installed)
set(failed)
set(folders)
set(destdir "$ENV{DESTDIR}")
string(REGEX REPLACE "/+$" "" destdir "${destdir}")
foreach(file IN LISTS installed)
  if(destdir AND NOT file MATCHES "^${destdir}/")
    set(file "${destdir}${file}")
  endif()
  if(NOT EXISTS "${file}" AND NOT IS_SYMLINK "${file}")
    continue()
  endif()
  # `cmake -E rm` says whether it worked, where file(REMOVE) would go on.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E rm -f "${file}" RESULT_VARIABLE result)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}" OR NOT result EQUAL 0)
    list(APPEND failed "${file}")
  else()
    message(STATUS "Removed ${file}")
    get_filename_component(folder "${file}" DIRECTORY)
    list(APPEND folders "${folder}")
  endif()
endforeach()

# Our own folders go with their last file; shared ones (bin, applications,
# icons) stay whatever they hold.
list(REMOVE_DUPLICATES folders)
foreach(folder IN LISTS folders)
  get_filename_component(name "${folder}" NAME)
  file(GLOB left "${folder}/*" "${folder}/.*")
  if(name STREQUAL "lumacap" AND NOT left)
    file(REMOVE_RECURSE "${folder}")  # empty: only the folder itself goes
  endif()
endforeach()

message(STATUS "The group lumacap is left in place: other users may belong to it. "
               "Remove it, when nobody needs it, with: sudo groupdel lumacap")
if(failed)
  list(JOIN failed "\n  " failed)
  message(FATAL_ERROR "Could not remove (run as root?):\n  ${failed}")
endif()
