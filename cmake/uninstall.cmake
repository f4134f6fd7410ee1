# Removes what an install from a build folder put in place, as that install
# listed it in the build folder's install_manifest.txt. The list holds the
# paths without DESTDIR; give the same DESTDIR as to the install:
#
#   DESTDIR=/tmp/stage cmake -DMANIFEST=build/install_manifest.txt -P cmake/uninstall.cmake
#
# The folders that install created (install_folders.txt beside the manifest,
# see install_record_folders.cmake) go too once they are empty; a folder
# that was there before, or holds anything else, stays. Where the install
# updated the MIME or desktop database, it is brought up to date again.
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

list(REMOVE_DUPLICATES folders)

# The files update-mime-database makes from the definitions in packages/:
# besides these, one folder per media type holding a TYPE.xml per type.
set(mime_generated XMLnamespaces aliases generic-icons globs globs2 icons magic mime.cache
    subclasses treemagic types version)

function(lumacap_is_empty out folder)
  file(GLOB left "${folder}/*" "${folder}/.*")
  if(left)
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# Runs a database tool on a folder, when the tool is there.
function(lumacap_update tool folder)
  find_program(tool_path "${tool}" NO_CACHE)
  if(tool_path)
    execute_process(COMMAND "${tool_path}" "${folder}" OUTPUT_QUIET ERROR_QUIET)
    message(STATUS "Updated ${folder} (${tool})")
  endif()
endfunction()

foreach(folder IN LISTS folders)
  get_filename_component(name "${folder}" NAME)
  get_filename_component(parent "${folder}" DIRECTORY)
  get_filename_component(parent_name "${parent}" NAME)
  if(name STREQUAL "packages" AND parent_name STREQUAL "mime")
    # A MIME definition went. With none left, the database made from the
    # definitions describes nothing and goes; otherwise it is made again
    # without ours.
    lumacap_is_empty(none_left "${folder}")
    if(none_left)
      foreach(generated IN LISTS mime_generated)
        if(NOT IS_DIRECTORY "${parent}/${generated}")
          file(REMOVE "${parent}/${generated}")
        endif()
      endforeach()
      file(GLOB media LIST_DIRECTORIES true "${parent}/*")
      foreach(type_folder IN LISTS media)
        if(NOT IS_DIRECTORY "${type_folder}" OR type_folder STREQUAL folder)
          continue()
        endif()
        file(GLOB entries LIST_DIRECTORIES true "${type_folder}/*" "${type_folder}/.*")
        file(GLOB type_files "${type_folder}/*.xml")
        list(SORT entries)
        list(SORT type_files)
        if(entries STREQUAL type_files)
          file(REMOVE_RECURSE "${type_folder}")
        endif()
      endforeach()
    elseif(EXISTS "${parent}/mime.cache")
      lumacap_update(update-mime-database "${parent}")
    endif()
  elseif(EXISTS "${folder}/mimeinfo.cache")
    # The desktop entries' MIME types, gathered: without an entry left it
    # names none and goes; otherwise it is gathered again without ours.
    file(GLOB entries "${folder}/*.desktop")
    if(entries)
      lumacap_update(update-desktop-database "${folder}")
    else()
      file(REMOVE "${folder}/mimeinfo.cache")
    endif()
  endif()
endforeach()

# The folders the install created, deepest first, each once it is empty.
get_filename_component(manifest_dir "${MANIFEST}" ABSOLUTE)
get_filename_component(manifest_dir "${manifest_dir}" DIRECTORY)
set(created)
if(EXISTS "${manifest_dir}/install_folders.txt")
  file(STRINGS "${manifest_dir}/install_folders.txt" created)
  list(POP_FRONT created recorded_destdir)
  if(NOT recorded_destdir STREQUAL "DESTDIR=$ENV{DESTDIR}")
    # Made for another tree: this one's folders are not the install's.
    message(STATUS "Folders are left in place: the install was made with ${recorded_destdir}")
    set(created)
  endif()
endif()
# A child's path is longer than its parent's and starts with it: sorted
# backwards, every folder comes before its parent.
list(SORT created ORDER DESCENDING)
# rmdir removes only an empty folder, also if something arrives meanwhile.
find_program(LUMACAP_RMDIR rmdir NO_CACHE)
foreach(folder IN LISTS created)
  string(REGEX REPLACE "(.)/+$" "\\1" folder "${destdir}${folder}")
  if(LUMACAP_RMDIR AND IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    lumacap_is_empty(empty "${folder}")
    if(empty)
      execute_process(COMMAND "${LUMACAP_RMDIR}" "${folder}" OUTPUT_QUIET ERROR_QUIET)
      if(NOT EXISTS "${folder}")
        message(STATUS "Removed ${folder}/")
      endif()
    endif()
  endif()
endforeach()
# Of an install without that list (an older one), Lumacap's own folder.
foreach(folder IN LISTS folders)
  get_filename_component(name "${folder}" NAME)
  lumacap_is_empty(empty "${folder}")
  if(name STREQUAL "lumacap" AND IS_DIRECTORY "${folder}" AND empty)
    file(REMOVE_RECURSE "${folder}")  # empty: only the folder itself goes
  endif()
endforeach()

message(STATUS "The group lumacap is left in place: other users may belong to it. "
               "Remove it, when nobody needs it, with: sudo groupdel lumacap")
if(failed)
  list(JOIN failed "\n  " failed)
  message(FATAL_ERROR "Could not remove (run as root?):\n  ${failed}")
endif()
