# Customization reader: deciphering, parsing, accessors and the load from the
# customization data library.
omvpn_add_test(common_customization_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CustomizationReaderTest.cpp
  LIBS omvpn_common omvpn_testsupport
  TIMEOUT 60)
target_compile_definitions(common_customization_tests PRIVATE
  OMTEST_CUSTOMIZATION_SOURCE="${PROJECT_SOURCE_DIR}/customization/data/customization.txt")
