# The engine's side of the helper-tool client library: its connection as a
# service connection and the settings write through it.
omvpn_add_library(omvpn_engine_helpertool STATIC
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/VELEngineHelperTool.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VELHelperToolSettingsTransport.cpp
  LIBS omvpn_helpertool_client omvpn_common platform_runloop Threads::Threads)
