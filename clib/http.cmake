# The HTTP request object, the HTTP/1.0 client with its proxy support, and
# TLS stream handles over the platform's TLS client: their sources join the
# portable C library's target.
target_sources(omclib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/net/omhttpheaders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/omhttp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/omhttp_perform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/omhttps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/omhttps_wire.cpp
  ${CMAKE_CURRENT_LIST_DIR}/omtls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/omtls_platform.cpp)
target_link_libraries(omclib PUBLIC platform_tls)

if(OMVPN_BUILD_TESTS)
  set(_clib_http_tests ${CMAKE_CURRENT_LIST_DIR}/tests)
  # Real peers on loopback: scripted python3 servers and proxies, openssl
  # s_server, nginx, and a test PKI made with the openssl CLI.
  add_library(clib_http_testpeers STATIC ${_clib_http_tests}/HttpPeers.cpp)
  omvpn_target_defaults(clib_http_testpeers)
  target_link_libraries(clib_http_testpeers PUBLIC omvpn_testsupport nlohmann_json::nlohmann_json)
  target_compile_definitions(clib_http_testpeers PRIVATE
    OMTEST_HTTP_PEERS_DIR="${_clib_http_tests}/peers")

  # The request object's rules, with a scripted implementation.
  omvpn_add_test(clib_http_object_tests
    SOURCES ${_clib_http_tests}/HttpObjectTest.cpp
    LIBS omclib
    LABELS unit
    TIMEOUT 60)
  # The HTTP/1.0 client against python3 peers.
  omvpn_add_test(clib_http_wire_tests
    SOURCES ${_clib_http_tests}/HttpClientTest.cpp
    LIBS omclib clib_http_testpeers
    LABELS integration
    TIMEOUT 60)
endif()

if(OMVPN_BUILD_TESTS)
  # Through a python3 proxy: absolute URLs, CONNECT tunnels, Basic 407.
  omvpn_add_test(clib_http_proxy_tests
    SOURCES ${_clib_http_tests}/HttpProxyTest.cpp
    LIBS omclib clib_http_testpeers
    LABELS integration
    TIMEOUT 60)
  # TLS against openssl s_server, nginx and python3 TLS peers.
  omvpn_add_test(clib_tls_tests
    SOURCES ${_clib_http_tests}/TlsTest.cpp
    LIBS omclib clib_http_testpeers
    LABELS integration
    TIMEOUT 90)
  # An abort from another thread.
  omvpn_add_test(clib_http_abort_tests
    SOURCES ${_clib_http_tests}/HttpAbortTest.cpp
    LIBS omclib clib_http_testpeers
    LABELS integration concurrency
    TIMEOUT 60)
endif()
