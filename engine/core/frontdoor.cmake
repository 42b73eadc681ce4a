# The engine's XPC front door: the client registry (IPCManager), VELService
# with its listener delegate, the engine's use of the helper-tool client and the agent's
# composition with its provisioning. The call tables it serves and calls live
# beneath it (ipc/, helper/protocol/).
omvpn_add_library(omvpn_engine_frontdoor STATIC
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/IPCManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VELService.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OmVpnServiceDelegate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VELEngineAgentFactory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VELEngineProvisioning.cpp
  LIBS omvpn_openvpn_protocol omvpn_openvpn_helperlink omvpn_engine_killswitch omvpn_engine_ikev2 omvpn_engine_agent omvpn_engine_agentnet omvpn_engine_netservices omvpn_engine_constants omvpn_provisioning omvpn_uiipc omvpn_service_protocols omvpn_engine_helpertool omvpn_helpertool_client omvpn_common omvpn_plugin_interface
       VELPersonalVpnClient platform_power platform_sysconfig platform_paths platform_xpc
       nlohmann_json::nlohmann_json Threads::Threads)
