# omvpn_customization_variant(<target> <dir> [changes...]): a customization
# data library built from this build's customization text with changes,
# under the product library's file name in <dir>/lib, signed like the
# product's, so LD_LIBRARY_PATH swaps it in for a program under test.
# Changes: KEY=VALUE sets a key (an empty value is a present, empty key),
# -KEY removes it, DAMAGED enciphers with a key the reader does not know.
function(omvpn_customization_variant target dir)
  get_property(ca_bin GLOBAL PROPERTY OMVPN_CA_BIN)
  file(READ ${OMVPN_CUSTOMIZATION_SOURCE} text)
  set(key ${OMVPN_CUSTOMIZATION_KEY})
  foreach(change IN LISTS ARGN)
    if(change STREQUAL "DAMAGED")
      set(key "00112233445566778899aabbccddeeff")
      continue()
    endif()
    string(REGEX MATCH "^-?([A-Za-z0-9]+)(=(.*))?$" matched "${change}")
    set(name_of_key ${CMAKE_MATCH_1})
    set(value "${CMAKE_MATCH_3}")
    string(REGEX REPLACE "(^|\n)${name_of_key}=[^\n]*" "" text "${text}")
    if(NOT change MATCHES "^-")
      string(APPEND text "\n${name_of_key}=${value}")
    endif()
  endforeach()
  string(REGEX REPLACE "\n+" "\n" text "${text}")
  file(WRITE ${dir}/customization.txt.new "${text}\n")
  configure_file(${dir}/customization.txt.new ${dir}/customization.txt COPYONLY)
  add_custom_command(OUTPUT ${dir}/customization.bin
    COMMAND ${OMVPN_OPENSSL_CLI} enc -aes-128-cbc -K ${key} -iv ${OMVPN_CUSTOMIZATION_IV}
            -in ${dir}/customization.txt -out ${dir}/customization.bin
    DEPENDS ${dir}/customization.txt
    COMMENT "Enciphering the customization variant ${target}" VERBATIM)
  omvpn_add_library(${target} SHARED
    SOURCES ${PROJECT_SOURCE_DIR}/customization/OmVpnCustomization.cpp ${dir}/customization.bin)
  omvpn_embed_sections(${target}
    __omvpnconfig omvpn_customization_data ${dir}/customization.bin
    __vel102 omvpn_ca_data ${ca_bin})
  add_dependencies(${target} omvpnsdkcustomization)
  target_link_libraries(${target} PRIVATE platform_sections)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME omvpnsdkcustomization
    LIBRARY_OUTPUT_DIRECTORY ${dir}/lib
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL ${OMVPN_LINK_NO_UNDEFINED})
  omvpn_codesign(${target} IDENTIFIER com.ombrix.omvpnsdkcustomization VERSION ${PROJECT_VERSION})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${OMVPN_CUSTOMIZATION_SOURCE})
endfunction()
