# omvpn_embed_sections(<target> <section> <symbol> <file> [<section> <symbol> <file> ...])
# Puts each file's bytes into its own section of <target>, bracketed by the
# hidden symbols <symbol>_start and <symbol>_end (OM_SECTION_INCBIN of
# platform/sections/OmSections.h). Generated files may be given; their rule
# must be in the same folder as the target.
#
# The assembler reads the files, so neither the compiler's dependency list
# nor a compiler cache sees their bytes: the source that includes them is
# written at build time with each file's digest in it (WriteSectionsSource),
# which rebuilds the target when a file changes and keeps a cache shared
# between builds from serving an object made from other bytes.
set(OMVPN_WRITE_SECTIONS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/WriteSectionsSource.cmake" CACHE INTERNAL "")

function(omvpn_embed_sections target)
  set(args ${ARGN})
  list(LENGTH args count)
  math(EXPR rest "${count} % 3")
  if(count EQUAL 0 OR NOT rest EQUAL 0)
    message(FATAL_ERROR "omvpn_embed_sections: expected <section> <symbol> <file> triples")
  endif()
  set(files "")
  foreach(index RANGE 2 ${count} 3)
    list(GET args ${index} file)
    if(file MATCHES "[\"\\\\\n;]")
      message(FATAL_ERROR "omvpn_embed_sections: unsupported character in path ${file}")
    endif()
    list(APPEND files ${file})
  endforeach()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_sections.cpp)
  add_custom_command(OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${source} -DTARGET=${target}
            -P ${OMVPN_WRITE_SECTIONS_SCRIPT} -- ${args}
    DEPENDS ${files} ${OMVPN_WRITE_SECTIONS_SCRIPT} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ScriptArguments.cmake
    COMMENT "Writing the section source of ${target}" VERBATIM)
  # Compiled on its own: the object must follow this source alone.
  set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${target} PRIVATE ${source})
endfunction()
