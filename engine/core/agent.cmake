# The engine's VPN agent: state machine, connect logic, protocol selection,
# status notifications and the scheduler thread it lives on.
omvpn_add_library(omvpn_engine_agent STATIC
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PvpnAgent.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PvpnAgentState.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PvpnAgentConnect.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PvpnAgentProtocols.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PvpnAgentRequests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PvpnAgentNotify.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VELAgentPrivate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VELAgentSchedulerThread.cpp
  LIBS omvpn_common omvpn_ipc nlohmann_json::nlohmann_json)

omvpn_add_test(engine_agent_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/agent/AgentStateTest.cpp
  LIBS omvpn_engine_agent
  LABELS unit
  TIMEOUT 120)

# The scheduler thread with the agent on it; threaded, so also run under
# ThreadSanitizer.
omvpn_add_test(engine_agent_thread_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/agent/AgentSchedulerThreadTest.cpp
  LIBS omvpn_engine_agent
  LABELS concurrency
  TIMEOUT 60)
