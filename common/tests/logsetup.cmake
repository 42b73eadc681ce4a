omvpn_add_test(common_logsetup_tests SOURCES VELLogTest.cpp LIBS omvpn_common LABELS unit concurrency)
