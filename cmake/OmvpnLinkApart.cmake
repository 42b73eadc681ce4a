# Programs that must stay apart from the engine (the helper's side, the
# engine's clients) link neither the engine's core or provisioning libraries
# nor libcurl. At the end of configuration, when every target has all its
# links, the whole closure of what a program links is written to a file:
# one line per input, "<input>\t<verdict>", where the verdict names why an
# input is forbidden ("engine", "curl") or is "ok". The test that reads it
# (cmake/CheckLinkApart.cmake) also reads the built programs' dynamic
# dependencies.

# omvpn_link_closure(<target> <out-var>): every target and library the
# target's link line receives, directly or through its dependencies.
function(omvpn_link_closure target out)
  set(closure "")
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue "")
  endif()
  while(queue)
    list(POP_FRONT queue item)
    # Links added from another folder carry a marker of that folder.
    if(item MATCHES "^::@")
      continue()
    endif()
    string(REGEX REPLACE "::@\\(.*\\)$" "" item "${item}")
    # A static library's private dependencies reach the program's link line too.
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item STREQUAL "" OR item IN_LIST closure)
      continue()
    endif()
    list(APPEND closure "${item}")
    if(TARGET "${item}")
      get_target_property(aliased "${item}" ALIASED_TARGET)
      if(aliased)
        list(APPEND queue ${aliased})
      endif()
      get_target_property(next "${item}" INTERFACE_LINK_LIBRARIES)
      if(next)
        list(APPEND queue ${next})
      endif()
    endif()
  endwhile()
  set(${out} "${closure}" PARENT_SCOPE)
endfunction()

# Why an input may not reach a program kept apart; "ok" when it may.
function(_omvpn_link_verdict item out)
  set(verdict ok)
  set(location "")
  if(TARGET "${item}")
    get_target_property(imported "${item}" IMPORTED)
    if(imported)
      foreach(property IMPORTED_LOCATION IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_NOCONFIG)
        get_target_property(path "${item}" ${property})
        if(path)
          string(APPEND location " ${path}")
        endif()
      endforeach()
    else()
      get_target_property(dir "${item}" SOURCE_DIR)
      foreach(forbidden engine/core engine/provisioning)
        if(dir STREQUAL "${CMAKE_SOURCE_DIR}/${forbidden}" OR dir MATCHES "^${CMAKE_SOURCE_DIR}/${forbidden}/")
          set(verdict engine)
        endif()
      endforeach()
    endif()
  endif()
  string(TOLOWER "${item} ${location}" text)
  if(text MATCHES "curl")
    set(verdict curl)
  endif()
  set(${out} ${verdict} PARENT_SCOPE)
endfunction()

function(_omvpn_write_link_closures dir)
  get_property(programs GLOBAL PROPERTY OMVPN_LINK_APART_PROGRAMS)
  foreach(program IN LISTS programs)
    omvpn_link_closure(${program} closure)
    set(text "")
    foreach(item IN LISTS closure)
      _omvpn_link_verdict("${item}" verdict)
      string(APPEND text "${item}\t${verdict}\n")
    endforeach()
    file(WRITE "${dir}/${program}.txt" "${text}")
  endforeach()
endfunction()

# omvpn_link_apart_files(<dir> <program>...): writes <dir>/<program>.txt for
# each program once the whole project is configured.
function(omvpn_link_apart_files dir)
  set_property(GLOBAL APPEND PROPERTY OMVPN_LINK_APART_PROGRAMS ${ARGN})
  get_property(deferred GLOBAL PROPERTY OMVPN_LINK_APART_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY OMVPN_LINK_APART_DEFERRED TRUE)
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _omvpn_write_link_closures [[${dir}]])")
  endif()
endfunction()
