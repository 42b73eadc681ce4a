# Project-wide compile settings and the helpers every subsystem uses.

set(OMVPN_WARNINGS -Wall -Wextra -Werror)
if(NOT OMVPN_DEBUG_INFO)
  # After the build type's own flags, so it overrides their -g.
  add_compile_options(-g0)
endif()
set(OMVPN_SANITIZER_FLAGS "")
# Shared libraries are linked with every symbol resolved, so a library that
# would fail to load is caught at build time. Not in the fuzz build: clang
# keeps the sanitizers' runtime in the executable, and a library's calls into
# it are resolved only when it loads.
set(OMVPN_LINK_NO_UNDEFINED -Wl,-z,defs)
if(OMVPN_FUZZ)
  set(OMVPN_LINK_NO_UNDEFINED "")
  # Every library is instrumented for coverage and checked by the sanitizers;
  # only the fuzz targets link libFuzzer's driver (fuzz/CMakeLists.txt). The
  # warnings stay, but as warnings: clang's set differs from the compiler the
  # product is built and checked with.
  set(OMVPN_WARNINGS -Wall -Wextra)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -gline-tables-only)
  add_link_options(-fsanitize=address,undefined)
elseif(OMVPN_SANITIZE)
  set(OMVPN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # Tells the tests they run instrumented, for the few checks the
  # instrumentation itself changes (memory it keeps, code it loads).
  add_compile_definitions(OMVPN_SANITIZED)
elseif(OMVPN_TSAN)
  set(OMVPN_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  # ThreadSanitizer asks for -O1 or more; at -O1 the compiler spends about a
  # fifth less time on the instrumented build than at the build type's -O2,
  # and that build is on CI's critical path. After the build type's flags,
  # so it overrides their -O2; a test's own -Og comes after it.
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    add_compile_options(-O1)
  endif()
endif()
if(OMVPN_SANITIZER_FLAGS)
  add_compile_options(${OMVPN_SANITIZER_FLAGS})
  # GCC's flow analysis gives false maybe-uninitialized warnings on
  # instrumented std::variant and std::function code; the plain build keeps
  # the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(${OMVPN_SANITIZER_FLAGS})
endif()

# omvpn_target_defaults(<target>): warnings as errors on our own code.
function(omvpn_target_defaults target)
  target_compile_options(${target} PRIVATE ${OMVPN_WARNINGS})
  if(OMVPN_UNITY_BUILD)
    # In a batch every source is an included file, so types of a file's
    # anonymous namespace used by its own classes look like a header's.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    # The C runtime's sources name themselves for their assertions and log
    # lines; each file of a batch defines its own name.
    set_property(TARGET ${target} PROPERTY UNITY_BUILD_CODE_BEFORE_INCLUDE
                 "#undef OM_ASSERT_SOURCE\n#undef OM_LOG_SOURCE")
  endif()
endfunction()

# omvpn_build_tool(<target>): a program the build runs to make files, not
# code under test: without the sanitizers, which would take Qt's own image
# threads, whose locks they cannot see, for races and fail the build.
function(omvpn_build_tool target)
  omvpn_target_defaults(${target})
  if(OMVPN_SANITIZER_FLAGS)
    foreach(property COMPILE_OPTIONS LINK_OPTIONS)
      get_target_property(options ${target} ${property})
      if(options)
        list(REMOVE_ITEM options ${OMVPN_SANITIZER_FLAGS})
        set_target_properties(${target} PROPERTIES ${property} "${options}")
      endif()
    endforeach()
  endif()
endfunction()

# omvpn_add_library(<name> [STATIC|SHARED] SOURCES ... [LIBS ...])
function(omvpn_add_library name)
  cmake_parse_arguments(ARG "STATIC;SHARED" "" "SOURCES;LIBS" ${ARGN})
  set(kind STATIC)
  if(ARG_SHARED)
    set(kind SHARED)
  endif()
  add_library(${name} ${kind} ${ARG_SOURCES})
  omvpn_target_defaults(${name})
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

# omvpn_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
# A GoogleTest executable whose cases are registered one by one with CTest, so
# `ctest -j` spreads them over the cores. Default label: unit.
function(omvpn_add_test name)
  if(NOT OMVPN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  omvpn_target_defaults(${name})
  # A test's own code is mostly assertion macros and fixtures, on which the
  # optimiser spends more than a third of the compile for no gain; -Og keeps
  # the optimisation that fortified libc calls need. The code under test, in
  # its libraries, keeps the build type's level.
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${name} PRIVATE -Og)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    TEST_LIST ${name}_TESTS)
  # Discovery writes each property as a plain word list, so a second label
  # would be read as a property name; the labels are set on the discovered
  # tests by a file CTest includes after the discovery's own. Until CTest has
  # measured them, a test's time limit stands for its cost: `ctest -j` starts
  # the long end-to-end tests first and fills the gaps with the quick ones.
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${labels_file}"
       "foreach(t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${ARG_LABELS}\" COST ${ARG_TIMEOUT})\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  if("concurrency" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY OMVPN_CONCURRENCY_TESTS ${name})
  endif()
endfunction()

# Tests labelled "concurrency" are also built and run under ThreadSanitizer by
# scripts/test; this target builds just those executables.
function(omvpn_finish_concurrency_target)
  get_property(targets GLOBAL PROPERTY OMVPN_CONCURRENCY_TESTS)
  add_custom_target(concurrency_tests)
  if(targets)
    add_dependencies(concurrency_tests ${targets})
  endif()
endfunction()

# Every program the build makes, whichever folder made it, into `result`.
function(omvpn_executables result)
  set(programs)
  set(dirs "${PROJECT_SOURCE_DIR}")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        list(APPEND programs ${target})
      endif()
    endforeach()
  endwhile()
  set(${result} ${programs} PARENT_SCOPE)
endfunction()

# In the instrumented build every instrumented program, whichever folder
# made it, links the leak check's hooks (tests/support/SanitizerLeakCheck.cpp).
# Called once every folder has been added.
function(omvpn_add_sanitizer_hooks)
  if(NOT OMVPN_SANITIZE)
    return()
  endif()
  add_library(omvpn_sanitizer_hooks OBJECT "${PROJECT_SOURCE_DIR}/tests/support/SanitizerLeakCheck.cpp")
  omvpn_target_defaults(omvpn_sanitizer_hooks)
  omvpn_executables(programs)
  foreach(target IN LISTS programs)
    # Not the build's own tools that run uninstrumented.
    get_target_property(options ${target} LINK_OPTIONS)
    if("-fsanitize=address,undefined" IN_LIST options)
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:omvpn_sanitizer_hooks>)
    endif()
  endforeach()
endfunction()

# Every program of the build, whichever folder made it, starts by taking its
# user's file rights (platform/process/SetIdStart.cpp): a program installed
# set-group-ID to the product's group holds the group as a credential only,
# from its first instruction and on every thread. Called once every folder
# has been added.
function(omvpn_add_setid_start)
  omvpn_executables(programs)
  foreach(target IN LISTS programs)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:platform_setid_start>)
  endforeach()
endfunction()
