# Settings storage, cache and manager against real preference files, with a
# recording helper in place of the privileged helper.
omvpn_add_test(common_settings_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsStorageTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SettingsManagerTest.cpp
  LIBS omvpn_common omvpn_testsupport
  LABELS unit
  TIMEOUT 120)
omvpn_add_test(common_settings_concurrency_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsConcurrencyTest.cpp
  LIBS omvpn_common omvpn_testsupport
  LABELS concurrency
  TIMEOUT 120)
omvpn_add_test(common_settings_delegate_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsDelegateTest.cpp
  LIBS omvpn_common omvpn_testsupport
  LABELS unit)
