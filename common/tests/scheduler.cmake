# Task scheduler, timers, asynchronous waits and back-off delays.
omvpn_add_test(common_scheduler_tests
  SOURCES TaskSchedulerTest.cpp VELBackoffDelayTest.cpp
  LIBS omvpn_common
  LABELS unit
  TIMEOUT 60)
# Threaded: also run under ThreadSanitizer. One label only: the test helper
# passes a list of labels on as separate test properties.
omvpn_add_test(common_scheduler_concurrency_tests
  SOURCES TaskSchedulerConcurrencyTest.cpp VELTimerTest.cpp OMAsyncUtilTest.cpp
  LIBS omvpn_common
  LABELS concurrency
  TIMEOUT 60)
