# Telemetry forwarding to a real listener on an anonymous endpoint.
omvpn_add_test(common_telemetry_tests
  SOURCES OmVpnTelemetryClientTest.cpp
  LIBS omvpn_common
  LABELS unit concurrency TIMEOUT 60)
