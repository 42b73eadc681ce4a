# cmake -DFILE=<elf file> -DRUNPATH=<run path> -P SetRunPath.cmake
# Sets the file's run path in place (it must fit where the old one was);
# an empty RUNPATH removes it.
if(RUNPATH STREQUAL "")
  file(RPATH_REMOVE FILE "${FILE}")
else()
  file(RPATH_SET FILE "${FILE}" NEW_RPATH "${RUNPATH}")
endif()
