# The engine's VPN agent: PvpnAgent (one source file per area of its work),
# its companion object VELAgentPrivate and the scheduler thread it lives on.
# New PvpnAgent*.cpp and VELAgent*.cpp files join the library by themselves.
file(GLOB OMVPN_AGENT_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/PvpnAgent*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VELAgent*.cpp)
omvpn_add_library(omvpn_engine_agent STATIC
  SOURCES ${OMVPN_AGENT_SOURCES}
  LIBS omvpn_common omvpn_ipc omvpn_engine_protocols_api omvpn_engine_device omvpn_sdkutil platform_session
       nlohmann_json::nlohmann_json)

# Agent tests: tests/agent/*Test.cpp; those named *ThreadTest.cpp are threaded
# and also run under ThreadSanitizer.
file(GLOB OMVPN_AGENT_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/agent/*Test.cpp)
file(GLOB OMVPN_AGENT_THREAD_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/agent/*ThreadTest.cpp)
list(REMOVE_ITEM OMVPN_AGENT_TESTS ${OMVPN_AGENT_THREAD_TESTS})
omvpn_add_test(engine_agent_tests
  SOURCES ${OMVPN_AGENT_TESTS}
  LIBS omvpn_engine_agent omvpn_testsupport platform_power
  LABELS unit
  TIMEOUT 120)
omvpn_add_test(engine_agent_thread_tests
  SOURCES ${OMVPN_AGENT_THREAD_TESTS}
  LIBS omvpn_engine_agent omvpn_testsupport
  LABELS concurrency
  TIMEOUT 60)
