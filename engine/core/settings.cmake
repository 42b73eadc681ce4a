# Engine entry point and the settings upgrade: omvpn-service.
omvpn_add_library(omvpn_engine_entry STATIC
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OmVpnServiceMain.cpp ${CMAKE_CURRENT_LIST_DIR}/UpgradeProtection.cpp
  LIBS omvpn_common omvpn_engine_constants omvpn_plugin_interface platform_codesign platform_paths platform_runloop OpenSSL::Crypto ${CMAKE_DL_LIBS})

add_executable(omvpn-service ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
omvpn_target_defaults(omvpn-service)
target_link_libraries(omvpn-service PRIVATE omvpn_engine_entry)
# Service mode: the XPC front door and the agent it starts.
target_sources(omvpn-service PRIVATE ${CMAKE_CURRENT_LIST_DIR}/OmVpnServiceFrontDoor.cpp)
target_link_libraries(omvpn-service PRIVATE omvpn_engine_frontdoor)
omvpn_codesign(omvpn-service IDENTIFIER com.ombrix.omvpn-service VERSION ${PROJECT_VERSION})
omvpn_deliverable(omvpn-service)

omvpn_add_test(engine_upgrade_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/UpgradeProtectionTest.cpp
  LIBS omvpn_engine_entry omvpn_testsupport
  LABELS unit)
