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
set(OMVPN_SET_RUNPATH_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/SetRunPath.cmake" CACHE INTERNAL "")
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

# omvpn_signed_copy(<target> SOURCE <file> DESTINATION <file> IDENTIFIER <id> VERSION <version> [ALL]
#                   [RUNPATH <run path>])
#   Copies a program built elsewhere (a Debian package's, say) into the build
#   tree, making the destination's folder, and signs the copy like a
#   deliverable, for programs this system ships signed copies of. <target>
#   builds the signed copy; with ALL it is part of the default build. With
#   RUNPATH, the copy's run path is set to it before it is signed (the
#   installed form of a program built with the build tree's run path; it
#   must be no longer than the one it replaces).
function(omvpn_signed_copy target)
  cmake_parse_arguments(ARG "ALL" "SOURCE;DESTINATION;IDENTIFIER;VERSION;RUNPATH" "" ${ARGN})
  if(NOT ARG_SOURCE OR NOT ARG_DESTINATION OR NOT ARG_IDENTIFIER OR NOT ARG_VERSION)
    message(FATAL_ERROR "omvpn_signed_copy(${target}) needs SOURCE, DESTINATION, IDENTIFIER and VERSION")
  endif()
  omvpn_codesign_keys()
  get_filename_component(folder ${ARG_DESTINATION} DIRECTORY)
  set(set_runpath "")
  if(DEFINED ARG_RUNPATH)
    set(set_runpath COMMAND ${CMAKE_COMMAND} -DFILE=${ARG_DESTINATION} -DRUNPATH=${ARG_RUNPATH}
                    -P ${OMVPN_SET_RUNPATH_SCRIPT})
  endif()
  add_custom_command(
    OUTPUT ${ARG_DESTINATION} ${ARG_DESTINATION}.sig
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy ${ARG_SOURCE} ${ARG_DESTINATION}
    ${set_runpath}
    COMMAND ${CMAKE_COMMAND} -DOPENSSL=${OMVPN_OPENSSL} -DFILE=${ARG_DESTINATION}
            -DIDENTIFIER=${ARG_IDENTIFIER} -DVERSION=${ARG_VERSION}
            -DKEY=${OMVPN_CODESIGN_DIR}/signer.key -DCERT=${OMVPN_CODESIGN_DIR}/signer.pem
            -P ${OMVPN_CODESIGN_SCRIPTS}/SignFile.cmake
    DEPENDS ${ARG_SOURCE} ${OMVPN_CODESIGN_SCRIPTS}/SignFile.cmake ${OMVPN_SET_RUNPATH_SCRIPT}
    COMMENT "Signing a copy of ${ARG_SOURCE} as ${ARG_IDENTIFIER} ${ARG_VERSION}"
    VERBATIM)
  if(ARG_ALL)
    add_custom_target(${target} ALL DEPENDS ${ARG_DESTINATION} ${ARG_DESTINATION}.sig)
  else()
    add_custom_target(${target} DEPENDS ${ARG_DESTINATION} ${ARG_DESTINATION}.sig)
  endif()
  add_dependencies(${target} omvpn_codesign_keys)
endfunction()

# omvpn_installed_form(<target> IDENTIFIER <id> VERSION <version>)
#   The form of the program <target> that is installed, for a program root
#   or the product's group runs: linked once more from the same sources and
#   libraries, with the product's own shared libraries (the plugin, the
#   customization data) linked in from their static forms instead, and no
#   run path, so it loads code from the system's library folders alone,
#   wherever the build tree lies. Signed as it is installed. Target
#   <target>_installed; its file has <target>'s name, in the folder
#   "installed" of <target>'s binary folder. Call it after <target>'s
#   libraries are all named.
function(omvpn_installed_form target)
  cmake_parse_arguments(ARG "" "IDENTIFIER;VERSION" "" ${ARGN})
  set(form ${target}_installed)
  get_target_property(sources ${target} SOURCES)
  add_executable(${form} ${sources})
  foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES LINK_OPTIONS)
    get_target_property(value ${target} ${property})
    if(value)
      set_property(TARGET ${form} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  get_target_property(libraries ${target} LINK_LIBRARIES)
  if(NOT libraries)
    set(libraries "")
  endif()
  # Linked whole and first, the static forms define every symbol the shared
  # ones would; --as-needed then names no shared library of the product.
  target_link_libraries(${form} PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,OmVpnPlugin_static,omvpnsdkcustomization_static>" ${libraries})
  # The program may still load the product's shared forms (the framework it
  # opens needs them): what the static forms define stays the program's own
  # and is not exported, so neither copy takes the place of the other's.
  target_link_options(${form} PRIVATE LINKER:--as-needed
                      LINKER:--exclude-libs,libOmVpnPlugin_static.a:libomvpnsdkcustomization_static.a)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set_target_properties(${form} PROPERTIES
    OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/installed
    SKIP_BUILD_RPATH ON)
  omvpn_codesign(${form} IDENTIFIER ${ARG_IDENTIFIER} VERSION ${ARG_VERSION})
  omvpn_deliverable(${form})
endfunction()
