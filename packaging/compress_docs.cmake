# Run by cpack once the install rules have filled its staging folder
# (CPACK_PRE_BUILD_SCRIPTS): Debian keeps manual pages and changelogs
# compressed, with gzip -9n so that the package's bytes carry no file name or
# time stamp and two builds of one source give the same package. A plain
# `cmake --install` keeps them uncompressed, as man and a reader find them.
set(staging "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE documents
  "${staging}/*/share/man/man*/*.[1-9]"
  "${staging}/*/share/doc/foliobind/changelog")
if(NOT documents)
  message(FATAL_ERROR "No manual page or changelog to compress in ${staging}")
endif()
foreach(document IN LISTS documents)
  execute_process(COMMAND gzip -9n -f "${document}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${document}")
  endif()
endforeach()
