# Engine string constants, process-wide engine locks and the machine GUID.
# The built-in backend address is the build's customization value
# "ProvisionHost" behind "https://", the address provisioning reads at run
# time: one value, so the two can never disagree. The last line of the key
# counts, as in the customization reader.
file(STRINGS "${OMVPN_CUSTOMIZATION_SOURCE}" provision_host_lines REGEX "^ProvisionHost=")
set(OMVPN_DEFAULT_BACKEND_URL "")
if(provision_host_lines)
  list(GET provision_host_lines -1 provision_host_line)
  string(REGEX REPLACE "^ProvisionHost=" "" provision_host "${provision_host_line}")
  string(STRIP "${provision_host}" provision_host)
  if(provision_host)
    set(OMVPN_DEFAULT_BACKEND_URL "https://${provision_host}")
  endif()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${OMVPN_CUSTOMIZATION_SOURCE}")
set(OMVPN_CAPTIVE_PROBE_HOST_1 "captive1.ombrix.test" CACHE STRING "Host of the first captive-portal probe")
set(OMVPN_CAPTIVE_PROBE_HOST_2 "captive2.ombrix.test" CACHE STRING "Host of the second captive-portal probe")

omvpn_add_library(omvpn_engine_constants STATIC
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VELEngineConstants.cpp
  LIBS omvpn_common platform_machine Threads::Threads)
target_compile_definitions(omvpn_engine_constants PRIVATE
  OMVPN_DEFAULT_BACKEND_URL="${OMVPN_DEFAULT_BACKEND_URL}"
  OMVPN_CAPTIVE_PROBE_HOST_1="${OMVPN_CAPTIVE_PROBE_HOST_1}"
  OMVPN_CAPTIVE_PROBE_HOST_2="${OMVPN_CAPTIVE_PROBE_HOST_2}")

omvpn_add_test(engine_constants_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/EngineConstantsTest.cpp
  LIBS omvpn_engine_constants omvpn_testsupport)
