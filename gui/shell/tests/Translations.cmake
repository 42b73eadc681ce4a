# The translator and the language tables. The fixture files stand in for the
# other languages' resources, which hold no texts yet.
omvpn_add_test(gui_shell_translator_tests
  SOURCES TaveloTranslatorTest.cpp strings/fixtures.qrc
  LIBS omvpn_gui_shell omvpn_testsupport)
set_target_properties(gui_shell_translator_tests PROPERTIES AUTORCC ON)
target_compile_definitions(gui_shell_translator_tests PRIVATE
  OMVPN_SHIPPED_STRINGS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/../localization/strings"
  OMVPN_FIXTURE_STRINGS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/strings"
  OMVPN_RESOURCE_READER="${CMAKE_CURRENT_SOURCE_DIR}/read_string_resources.py")

# Runs from locale_bundle/MacOS, whose ../Resources is the bundle's, as the
# application's executable does.
omvpn_add_test(gui_shell_locale_tests SOURCES TaveloLocaleTest.cpp
  LIBS omvpn_gui_shell omvpn_testsupport)
set_target_properties(gui_shell_locale_tests PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/locale_bundle/MacOS)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/locale_bundle)
file(CREATE_LINK ${OMVPN_APP_BUNDLE}/Contents/Resources ${CMAKE_CURRENT_BINARY_DIR}/locale_bundle/Resources SYMBOLIC)
add_dependencies(gui_shell_locale_tests omvpn_qt_translations)

omvpn_add_test(gui_shell_language_threads_tests
  SOURCES TaveloLanguageThreadsTest.cpp TaveloTranslatorThreadsTest.cpp strings/threads/threads.qrc
  LIBS omvpn_gui_shell omvpn_testsupport Qt5::Qml LABELS concurrency)
set_target_properties(gui_shell_language_threads_tests PROPERTIES AUTORCC ON)
