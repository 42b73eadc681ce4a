# The Qt Quick Controls translations (Debian's qttranslations5-l10n) go into
# the bundle's Resources/qt-translations, where
# TaveloTranslator::installDefaultTranslator looks for the current language's
# file beside the executable's folder.
get_target_property(omvpn_qmake Qt5::qmake IMPORTED_LOCATION)
execute_process(COMMAND ${omvpn_qmake} -query QT_INSTALL_TRANSLATIONS
  OUTPUT_VARIABLE omvpn_qt_translations_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
file(GLOB omvpn_qt_controls_translations CONFIGURE_DEPENDS
  "${omvpn_qt_translations_dir}/qtquickcontrols_*.qm")
if(NOT omvpn_qt_controls_translations)
  message(FATAL_ERROR "No Qt Quick Controls translations in '${omvpn_qt_translations_dir}': "
                      "install qttranslations5-l10n (scripts/setup)")
endif()
set(OMVPN_QT_TRANSLATIONS_DIR ${OMVPN_APP_BUNDLE}/Contents/Resources/qt-translations CACHE INTERNAL "")
set(omvpn_qt_translation_copies "")
foreach(source IN LISTS omvpn_qt_controls_translations)
  get_filename_component(name ${source} NAME)
  add_custom_command(
    OUTPUT ${OMVPN_QT_TRANSLATIONS_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OMVPN_QT_TRANSLATIONS_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${OMVPN_QT_TRANSLATIONS_DIR}/${name}
    DEPENDS ${source}
    VERBATIM)
  list(APPEND omvpn_qt_translation_copies ${OMVPN_QT_TRANSLATIONS_DIR}/${name})
endforeach()
add_custom_target(omvpn_qt_translations ALL DEPENDS ${omvpn_qt_translation_copies})
