# Runs in CPack (cmake/package.cmake) once the files of the install are in
# its staging folder, before the Debian package is made of them. It adds
# what only a Debian package carries, and compresses what Debian keeps
# compressed:
#   share/doc/lumacap/copyright and changelog.gz, which every package has;
#   share/lintian/overrides/lumacap, the lintian warnings that are
#     meant (the reasons are in the file);
#   the manual pages, gzip -9n as man-db reads them (`make install` leaves
#     them as they are).

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_LUMACAP_PREFIX}")
set(doc "${root}/${CPACK_LUMACAP_DOCDIR}")
set(source "${CPACK_LUMACAP_DEBIAN_DIR}")

find_program(LUMACAP_GZIP gzip REQUIRED)
# -n leaves out the name and time stamp: the same input gives the same bytes.
function(lumacap_gzip file)
  execute_process(COMMAND "${LUMACAP_GZIP}" -9nf "${file}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endfunction()

set(files_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(folder_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                       WORLD_EXECUTE)

file(MAKE_DIRECTORY "${doc}")
file(COPY "${source}/copyright" DESTINATION "${doc}" FILE_PERMISSIONS ${files_permissions})

# A native package's changelog: one entry, for this version.
file(WRITE "${doc}/changelog"
     "lumacap (${CPACK_DEBIAN_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
     "  * Lumacap ${CPACK_DEBIAN_PACKAGE_VERSION}.\n\n"
     " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${CPACK_LUMACAP_CHANGELOG_DATE}\n")
lumacap_gzip("${doc}/changelog")

set(overrides "${root}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(COPY_FILE "${source}/lumacap.lintian-overrides" "${overrides}/lumacap")

file(GLOB pages "${root}/${CPACK_LUMACAP_MANDIR}/man*/*")
foreach(page IN LISTS pages)
  if(NOT page MATCHES "\\.gz$")
    lumacap_gzip("${page}")
  endif()
endforeach()

# Whatever the umask of the building user, as dpkg installs them.
file(GLOB_RECURSE added "${doc}/*" "${overrides}/*")
foreach(file IN LISTS added)
  file(CHMOD "${file}" PERMISSIONS ${files_permissions})
endforeach()
foreach(folder "${root}/share/doc" "${doc}" "${root}/share/lintian" "${overrides}")
  file(CHMOD "${folder}" PERMISSIONS ${folder_permissions})
endforeach()
