# Runs at the start of an install (cmake/install.cmake): writes down which of
# the folders the install puts files in do not exist yet, with every parent
# that is missing, into the build folder beside install_manifest.txt. The
# uninstall (cmake/uninstall.cmake) removes those once they are empty, and no
# other folder: /usr/local/bin or share/applications that a system had
# before stay, even empty.
#
# The first line names the DESTDIR ("DESTDIR=/tmp/stage", or "DESTDIR="),
# the others are paths without it, as in the manifest: an uninstall given
# another DESTDIR must not take the folders of this machine for those of a
# staging tree. Folders an earlier install into the same place created, and
# which are still there, stay on the list: installing again over it creates
# nothing anew.

set(destdir "$ENV{DESTDIR}")
set(created)
if(EXISTS "${LUMACAP_FOLDERS_RECORD}")
  file(STRINGS "${LUMACAP_FOLDERS_RECORD}" earlier)
  list(POP_FRONT earlier earlier_destdir)
  if(earlier_destdir STREQUAL "DESTDIR=${destdir}")
    foreach(folder IN LISTS earlier)
      if(IS_DIRECTORY "${destdir}${folder}")
        list(APPEND created "${folder}")
      endif()
    endforeach()
  endif()
endif()

foreach(folder IN LISTS LUMACAP_INSTALL_FOLDERS)
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
  endif()
  cmake_path(NORMAL_PATH folder)
  string(REGEX REPLACE "(.)/+$" "\\1" folder "${folder}")
  # The folder and each parent up to the first that exists.
  while(NOT IS_DIRECTORY "${destdir}${folder}")
    list(APPEND created "${folder}")
    cmake_path(GET folder PARENT_PATH parent)
    if(parent STREQUAL folder OR parent STREQUAL "")
      break()
    endif()
    set(folder "${parent}")
  endwhile()
endforeach()

list(REMOVE_DUPLICATES created)
set(text "DESTDIR=${destdir}\n")
foreach(folder IN LISTS created)
  string(APPEND text "${folder}\n")
endforeach()
file(WRITE "${LUMACAP_FOLDERS_RECORD}" "${text}")
