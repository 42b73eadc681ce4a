# The agent's client request handlers read the host's networks and write the
# trusted-network record beside its reader; their tests drive the agent
# through the real client IPC server.
target_link_libraries(omvpn_engine_agent PUBLIC omvpn_netinfo omvpn_uiipc)
if(TARGET engine_agent_tests)
  target_link_libraries(engine_agent_tests PRIVATE omvpn_uiipc omvpn_testsupport)
endif()
