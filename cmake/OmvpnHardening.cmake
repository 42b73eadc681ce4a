# Hardening of everything the build compiles and links: fortified libc calls,
# stack protectors, position-independent executables and a read-only,
# eagerly bound relocation table. The flags apply project-wide, so the static
# libraries that the deliverables link carry them too; the deliverables are
# checked after linking by the test that omvpn_add_hardening_test adds.
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

add_compile_options(-fstack-protector-strong)
# The sanitizers intercept the plain libc calls; the fortified forms would
# bypass their checks. Fortification needs an optimising build.
if(NOT OMVPN_SANITIZER_FLAGS)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)

# omvpn_deliverable(<target>...): targets the product ships; the hardening
# test reads each of them.
function(omvpn_deliverable)
  set_property(GLOBAL APPEND PROPERTY OMVPN_DELIVERABLES ${ARGN})
endfunction()

# Adds the test that reads every deliverable's ELF headers with readelf.
function(omvpn_add_hardening_test)
  get_property(targets GLOBAL PROPERTY OMVPN_DELIVERABLES)
  find_program(OMVPN_READELF readelf)
  if(NOT OMVPN_BUILD_TESTS OR NOT targets OR NOT OMVPN_READELF)
    return()
  endif()
  set(args "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    list(APPEND args ${type} $<TARGET_FILE:${target}>)
  endforeach()
  add_test(NAME deliverables_hardening
    COMMAND ${CMAKE_COMMAND} -DREADELF=${OMVPN_READELF}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckHardening.cmake -- ${args})
  set_tests_properties(deliverables_hardening PROPERTIES LABELS unit TIMEOUT 60 COST 60)
endfunction()
