# URLs, timeouts and timers, SHA-256 and random numbers, stream handles and
# sockets: their sources join the portable C library's target.
target_sources(omclib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/util/omclock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/util/omtimeout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/util/omtimer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/util/omuname.cpp
  ${CMAKE_CURRENT_LIST_DIR}/util/omurl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crypto/omcpu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crypto/omsha256_compress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crypto/omsha256.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crypto/omrandom.cpp
  ${CMAKE_CURRENT_LIST_DIR}/io/omhandle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/omnetsys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/omerrmap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/omaddrinfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/omsocket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/omsocket_connect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/omhandle_socket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/omhandle_tcp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net/omhandle_udp.cpp)
# The resolver map names EAI_ADDRFAMILY and EAI_NODATA, which glibc declares
# only for _GNU_SOURCE (C++ compilers define it already; C sources need it).
target_compile_definitions(omclib PRIVATE _GNU_SOURCE)
target_link_libraries(omclib PUBLIC Threads::Threads)

if(OMVPN_BUILD_TESTS)
  set(_clib_tests ${CMAKE_CURRENT_LIST_DIR}/tests)
  omvpn_add_test(clib_streams_tests
    SOURCES
      ${_clib_tests}/UrlTimeTest.cpp
      ${_clib_tests}/Sha256Test.cpp
      ${_clib_tests}/RandomTest.cpp
      ${_clib_tests}/HandleTest.cpp
      ${_clib_tests}/ErrorMapTest.cpp
    LIBS omclib omvpn_testsupport
    LABELS unit
    TIMEOUT 120)
  # The default random context made by two threads at once.
  omvpn_add_test(clib_random_concurrency_tests
    SOURCES ${_clib_tests}/RandomDefaultTest.cpp
    LIBS omclib
    LABELS unit concurrency
    TIMEOUT 60)
  # Loopback peers: sockets of the test and a python3 UDP peer.
  omvpn_add_test(clib_socket_tests
    SOURCES ${_clib_tests}/SocketTest.cpp
    LIBS omclib omvpn_testsupport
    LABELS integration
    TIMEOUT 60)
  # Private mount and network namespaces: resolution and noise sources the
  # test controls.
  omvpn_add_test(clib_namespace_tests
    SOURCES ${_clib_tests}/NamespaceTest.cpp
    LIBS omclib omvpn_testsupport
    LABELS root
    TIMEOUT 120)
endif()
