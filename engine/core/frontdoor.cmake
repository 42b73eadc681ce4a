# The engine's XPC front door: the service's selector tables, the client
# registry (IPCManager), VELService with its listener delegate, the engine's
# helper-tool client and the agent's composition with its provisioning.
omvpn_add_library(omvpn_engine_service_protocols STATIC
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VELServiceProtocols.cpp
  LIBS omvpn_common platform_xpc personalvpn_protocols)

omvpn_add_library(omvpn_engine_frontdoor STATIC
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/IPCManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VELService.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OmVpnServiceDelegate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VELHelperToolClient.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VELEngineAgentFactory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VELEngineProvisioning.cpp
  LIBS omvpn_engine_agent omvpn_engine_agentnet omvpn_provisioning omvpn_uiipc omvpn_engine_service_protocols omvpn_common omvpn_plugin_interface
       VELPersonalVpnClient platform_power platform_sysconfig platform_paths platform_xpc
       nlohmann_json::nlohmann_json Threads::Threads)
