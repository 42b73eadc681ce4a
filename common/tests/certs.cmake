omvpn_add_test(common_certs_tests SOURCES CertificatesTest.cpp LIBS omvpn_common TIMEOUT 120)
