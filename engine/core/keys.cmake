# Device information: the scrambled device identifier.
omvpn_add_library(omvpn_engine_device STATIC
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VELDeviceInfoProvider.cpp
  LIBS omvpn_common platform_machine)

if(OMVPN_BUILD_TESTS)
  omvpn_add_test(engine_device_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/DeviceInfoProviderTest.cpp
    LIBS omvpn_engine_device omvpn_testsupport)
endif()
