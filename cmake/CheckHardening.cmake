# Run as: cmake -DREADELF=<readelf> -P CheckHardening.cmake -- (<target type> <file>)...
#
# Every shipped file must carry the hardening the build asks for, read from
# its ELF headers: a read-only relocation segment (GNU_RELRO), eager binding
# (BIND_NOW), stack protectors (it imports __stack_chk_fail), and for
# programs a position-independent image (type DYN, flag PIE). A flag that
# stopped reaching a deliverable (a target that sets its own link options, a
# linker that drops one) shows here rather than in the field.
include(${CMAKE_CURRENT_LIST_DIR}/ScriptArguments.cmake)
set(usage "cmake -DREADELF=<readelf> -P CheckHardening.cmake -- (<target type> <file>)...")
omvpn_script_arguments(args 2 "${usage}")
if(NOT READELF)
  message(FATAL_ERROR "usage: ${usage}")
endif()

function(read_elf file out)
  execute_process(COMMAND ${READELF} -W ${ARGN} ${file}
                  OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} ${ARGN} ${file} failed: ${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(failures "")
while(args)
  list(POP_FRONT args type file)
  get_filename_component(name "${file}" NAME)
  read_elf("${file}" header --file-header)
  read_elf("${file}" segments --program-headers)
  read_elf("${file}" dynamic --dynamic)
  read_elf("${file}" symbols --dyn-syms)
  set(missing "")
  if(NOT segments MATCHES "GNU_RELRO")
    list(APPEND missing "relro")
  endif()
  if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
    list(APPEND missing "BIND_NOW")
  endif()
  if(NOT symbols MATCHES "__stack_chk_fail")
    list(APPEND missing "stack protector")
  endif()
  if(type STREQUAL "EXECUTABLE")
    if(NOT header MATCHES "Type:[ \t]+DYN" OR NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]*PIE")
      list(APPEND missing "PIE")
    endif()
  endif()
  if(missing)
    list(JOIN missing ", " text)
    list(APPEND failures "${name} lacks ${text}")
  else()
    message(STATUS "${name} (${type}): hardened")
  endif()
endwhile()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
