# System utilities: language, folders, file tests, OS version, status texts, UUIDs.
omvpn_add_test(common_sysutil_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SystemUtilTest.cpp
  LIBS omvpn_common omvpn_testsupport)
omvpn_add_test(common_fileutil_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileUtilTest.cpp
  LIBS omvpn_common omvpn_testsupport)
