# cmake -DOUTPUT=<source> -DTARGET=<target> -P WriteSectionsSource.cmake -- <section> <symbol> <file> ...
# Writes the source that places each file into its section of the target
# (see OmvpnEmbedSections.cmake). Each file's SHA-256 goes into the
# assembler text beside its include: a compiler cache hashes that text, but
# never the bytes the assembler reads.
set(body "// Generated: embeds build data into sections of ${TARGET}.\n#include \"platform/sections/OmSections.h\"\n")
include(${CMAKE_CURRENT_LIST_DIR}/ScriptArguments.cmake)
omvpn_script_arguments(args 3
  "cmake -DOUTPUT=<source> -DTARGET=<target> -P WriteSectionsSource.cmake -- <section> <symbol> <file> ...")
while(args)
  list(POP_FRONT args section symbol file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "WriteSectionsSource: no file ${file}")
  endif()
  file(SHA256 "${file}" digest)
  string(APPEND body "OM_SECTION_INCBIN(\"${section}\", \"${symbol}\", \"${file}\");\n"
                     "__asm__(\"# ${symbol}: sha256 ${digest}\");\n")
endwhile()
file(WRITE "${OUTPUT}" "${body}")
