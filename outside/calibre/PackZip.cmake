# Packs FILES into the ZIP archive OUT, each at the archive's root under its
# own file name, with its Unix permissions (run bits included). An earlier OUT
# is removed first: zip would otherwise add to it and keep stale entries.
#   cmake -DZIP=/usr/bin/zip -DOUT=a.zip "-DFILES=x;y" -P PackZip.cmake
foreach(var ZIP OUT FILES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "PackZip.cmake: ${var} is not set")
  endif()
endforeach()
foreach(file IN LISTS FILES)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "PackZip.cmake: ${file} does not exist")
  endif()
endforeach()
file(REMOVE "${OUT}")
# -X leaves out the extra uid/gid and time fields, -j stores names without folders.
execute_process(COMMAND "${ZIP}" -q -X -j "${OUT}" ${FILES} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "PackZip.cmake: zip failed (${result}) packing ${OUT}")
endif()
