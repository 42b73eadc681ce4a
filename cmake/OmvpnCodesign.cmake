# Signing of deliverables.
#
# omvpn_codesign(<target> IDENTIFIER <id> VERSION <version>)
#   After <target> is linked, writes <file>.sig beside its output: a CMS
#   signature over the file's identifier, version, size and SHA-256, made
#   with the build's signing key. A change of the signing script relinks
#   (and so signs again) every signed target.
#
# The build's signing anchor and signer are generated into
# <build>/codesign/ with the openssl CLI the first time a target needs them;
# they never leave the build tree and are never committed. The anchor the
# programs trust at run time is a setting (see platform/codesign/SigningAnchor.h);
# install the generated signing-anchor.pem as that file.
# OMVPN_CODESIGN_TEAM is the team name in the signer's subject.OU.

set(OMVPN_CODESIGN_TEAM "OMVPNDEV" CACHE STRING "Team name (subject OU) of the build's code signer")
set(OMVPN_CODESIGN_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/../platform/codesign" CACHE INTERNAL "")
set(OMVPN_CODESIGN_DIR "${CMAKE_BINARY_DIR}/codesign" CACHE INTERNAL "")
find_program(OMVPN_OPENSSL openssl REQUIRED)

# The build's signing anchor and signer, made once per build tree.
function(omvpn_codesign_keys)
  if(NOT TARGET omvpn_codesign_keys)
    add_custom_command(
      OUTPUT ${OMVPN_CODESIGN_DIR}/signing-anchor.pem ${OMVPN_CODESIGN_DIR}/signer.pem
      COMMAND ${CMAKE_COMMAND} -DOPENSSL=${OMVPN_OPENSSL} -DDIR=${OMVPN_CODESIGN_DIR}
              -DTEAM=${OMVPN_CODESIGN_TEAM} -DSIGNER=signer
              -P ${OMVPN_CODESIGN_SCRIPTS}/MakeSigningKeys.cmake
      COMMENT "Generating the build's code-signing anchor and signer"
      VERBATIM)
    add_custom_target(omvpn_codesign_keys
      DEPENDS ${OMVPN_CODESIGN_DIR}/signing-anchor.pem ${OMVPN_CODESIGN_DIR}/signer.pem)
  endif()
endfunction()

function(omvpn_codesign target)
  cmake_parse_arguments(ARG "" "IDENTIFIER;VERSION" "" ${ARGN})
  if(NOT ARG_IDENTIFIER OR NOT ARG_VERSION)
    message(FATAL_ERROR "omvpn_codesign(${target}) needs IDENTIFIER and VERSION")
  endif()
  omvpn_codesign_keys()
  add_dependencies(${target} omvpn_codesign_keys)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${OMVPN_CODESIGN_SCRIPTS}/SignFile.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DOPENSSL=${OMVPN_OPENSSL} -DFILE=$<TARGET_FILE:${target}>
            -DIDENTIFIER=${ARG_IDENTIFIER} -DVERSION=${ARG_VERSION}
            -DKEY=${OMVPN_CODESIGN_DIR}/signer.key -DCERT=${OMVPN_CODESIGN_DIR}/signer.pem
            -P ${OMVPN_CODESIGN_SCRIPTS}/SignFile.cmake
    COMMENT "Signing ${target} as ${ARG_IDENTIFIER} ${ARG_VERSION}"
    VERBATIM)
endfunction()

# omvpn_signed_copy(<target> SOURCE <file> DESTINATION <file> IDENTIFIER <id> VERSION <version> [ALL])
#   Copies a program built elsewhere (a Debian package's, say) into the build
#   tree, making the destination's folder, and signs the copy like a
#   deliverable, for programs this system ships signed copies of. <target>
#   builds the signed copy; with ALL it is part of the default build.
function(omvpn_signed_copy target)
  cmake_parse_arguments(ARG "ALL" "SOURCE;DESTINATION;IDENTIFIER;VERSION" "" ${ARGN})
  if(NOT ARG_SOURCE OR NOT ARG_DESTINATION OR NOT ARG_IDENTIFIER OR NOT ARG_VERSION)
    message(FATAL_ERROR "omvpn_signed_copy(${target}) needs SOURCE, DESTINATION, IDENTIFIER and VERSION")
  endif()
  omvpn_codesign_keys()
  get_filename_component(folder ${ARG_DESTINATION} DIRECTORY)
  add_custom_command(
    OUTPUT ${ARG_DESTINATION} ${ARG_DESTINATION}.sig
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy ${ARG_SOURCE} ${ARG_DESTINATION}
    COMMAND ${CMAKE_COMMAND} -DOPENSSL=${OMVPN_OPENSSL} -DFILE=${ARG_DESTINATION}
            -DIDENTIFIER=${ARG_IDENTIFIER} -DVERSION=${ARG_VERSION}
            -DKEY=${OMVPN_CODESIGN_DIR}/signer.key -DCERT=${OMVPN_CODESIGN_DIR}/signer.pem
            -P ${OMVPN_CODESIGN_SCRIPTS}/SignFile.cmake
    DEPENDS ${ARG_SOURCE} ${OMVPN_CODESIGN_SCRIPTS}/SignFile.cmake
    COMMENT "Signing a copy of ${ARG_SOURCE} as ${ARG_IDENTIFIER} ${ARG_VERSION}"
    VERBATIM)
  if(ARG_ALL)
    add_custom_target(${target} ALL DEPENDS ${ARG_DESTINATION} ${ARG_DESTINATION}.sig)
  else()
    add_custom_target(${target} DEPENDS ${ARG_DESTINATION} ${ARG_DESTINATION}.sig)
  endif()
  add_dependencies(${target} omvpn_codesign_keys)
endfunction()
