# Engine string constants, process-wide engine locks and the machine GUID.
set(OMVPN_DEFAULT_BACKEND_URL "https://127.0.0.1:8443" CACHE STRING "Built-in backend address of the engine")
set(OMVPN_CAPTIVE_PROBE_HOST_1 "captive1.ombrix.test" CACHE STRING "Host of the first captive-portal probe")
set(OMVPN_CAPTIVE_PROBE_HOST_2 "captive2.ombrix.test" CACHE STRING "Host of the second captive-portal probe")

omvpn_add_library(omvpn_engine_constants STATIC
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VELEngineConstants.cpp ${CMAKE_CURRENT_LIST_DIR}/VELMachineGuid.cpp
  LIBS omvpn_common platform_machine Threads::Threads)
target_compile_definitions(omvpn_engine_constants PRIVATE
  OMVPN_DEFAULT_BACKEND_URL="${OMVPN_DEFAULT_BACKEND_URL}"
  OMVPN_CAPTIVE_PROBE_HOST_1="${OMVPN_CAPTIVE_PROBE_HOST_1}"
  OMVPN_CAPTIVE_PROBE_HOST_2="${OMVPN_CAPTIVE_PROBE_HOST_2}")

omvpn_add_test(engine_constants_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/EngineConstantsTest.cpp
  LIBS omvpn_engine_constants)
