omvpn_add_test(common_crypto_tests
  SOURCES VELCryptoTest.cpp VELStreamStringTest.cpp
  LIBS omvpn_common omvpn_testsupport)
