# Included by the build's `cmake -P` scripts, which take their arguments
# after a "--".
#
# omvpn_script_arguments(<out> <group size> <usage>)
# Sets <out> to the list of arguments after "--"; stops with the usage line
# unless they come as one or more groups of <group size>.
function(omvpn_script_arguments out size usage)
  set(args "")
  set(after_marker FALSE)
  math(EXPR last "${CMAKE_ARGC} - 1")
  foreach(i RANGE ${last})
    if(after_marker)
      list(APPEND args "${CMAKE_ARGV${i}}")
    elseif(CMAKE_ARGV${i} STREQUAL "--")
      set(after_marker TRUE)
    endif()
  endforeach()
  list(LENGTH args count)
  math(EXPR rest "${count} % ${size}")
  if(count EQUAL 0 OR NOT rest EQUAL 0)
    message(FATAL_ERROR "usage: ${usage}")
  endif()
  set(${out} "${args}" PARENT_SCOPE)
endfunction()
