# Process information and code-signature checks, against real child processes
# and files signed with anchors the tests make themselves.
omvpn_add_test(common_process_tests
  SOURCES VELProcessInfoTest.cpp VELCodeSignatureTest.cpp
  LIBS omvpn_common platform_codesign_testkit
  LABELS unit TIMEOUT 120)

# Child processes: output, completion, environment, descriptors and input.
omvpn_add_test(common_child_process_tests
  SOURCES VELProcessTest.cpp VELProcessControlTest.cpp
  LIBS omvpn_common omvpn_testsupport
  LABELS unit concurrency TIMEOUT 60)
