omvpn_add_test(common_keychain_tests SOURCES KeyChainTest.cpp LIBS omvpn_common TIMEOUT 120)
