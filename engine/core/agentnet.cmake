# The agent's network side that talks to the host: the VPN status monitor
# over the route monitor and the host address source over the network
# information provider. The engine links it beside the agent library.
omvpn_add_library(omvpn_engine_agentnet STATIC
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VELVpnStatusMonitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VELHostAddressSource.cpp
  LIBS omvpn_common omvpn_engine_protocols_api omvpn_netinfo platform_sysconfig platform_route)

if(OMVPN_BUILD_TESTS)
  omvpn_add_test(engine_agentnet_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/agentnet/VpnStatusMonitorTest.cpp
    LIBS omvpn_engine_agentnet omvpn_engine_agent omvpn_testsupport
    LABELS unit concurrency
    TIMEOUT 120)
  omvpn_add_test(engine_agentnet_root_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/agentnet/VpnStatusMonitorRootTest.cpp
    LIBS omvpn_engine_agentnet omvpn_engine_agent omvpn_testsupport omvpn_netns_testsupport
    LABELS root
    TIMEOUT 120)
endif()
