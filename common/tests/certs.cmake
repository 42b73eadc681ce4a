omvpn_add_test(common_certs_tests SOURCES CertificatesTest.cpp LIBS omvpn_common TIMEOUT 120)
omvpn_add_test(common_certfile_tests SOURCES CertificateFilesTest.cpp LIBS omvpn_common TIMEOUT 120)
