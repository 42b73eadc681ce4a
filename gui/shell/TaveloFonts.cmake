# The application's type face (TaveloFont) goes into the bundle's
# Resources/fonts: Liberation Sans from Debian's fonts-liberation2, which has
# Helvetica's widths, in its four styles, with its licence (the SIL Open Font
# License asks that the licence travel with the faces).
set(omvpn_app_fonts_source /usr/share/fonts/truetype/liberation2)
set(omvpn_app_font_files
  ${omvpn_app_fonts_source}/LiberationSans-Regular.ttf
  ${omvpn_app_fonts_source}/LiberationSans-Bold.ttf
  ${omvpn_app_fonts_source}/LiberationSans-Italic.ttf
  ${omvpn_app_fonts_source}/LiberationSans-BoldItalic.ttf)
set(omvpn_app_fonts_licence /usr/share/doc/fonts-liberation2/copyright)
foreach(file IN LISTS omvpn_app_font_files omvpn_app_fonts_licence)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "The application's face '${file}' is missing: install fonts-liberation2 (scripts/setup)")
  endif()
endforeach()
set(OMVPN_APP_FONTS_DIR ${OMVPN_APP_BUNDLE}/Contents/Resources/fonts CACHE INTERNAL "")
set(omvpn_app_font_copies "")
foreach(source IN LISTS omvpn_app_font_files)
  get_filename_component(name ${source} NAME)
  list(APPEND omvpn_app_font_copies ${OMVPN_APP_FONTS_DIR}/${name})
  add_custom_command(
    OUTPUT ${OMVPN_APP_FONTS_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OMVPN_APP_FONTS_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${OMVPN_APP_FONTS_DIR}/${name}
    DEPENDS ${source}
    VERBATIM)
endforeach()
add_custom_command(
  OUTPUT ${OMVPN_APP_FONTS_DIR}/LiberationSans.copyright
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OMVPN_APP_FONTS_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${omvpn_app_fonts_licence} ${OMVPN_APP_FONTS_DIR}/LiberationSans.copyright
  DEPENDS ${omvpn_app_fonts_licence}
  VERBATIM)
add_custom_target(omvpn_app_fonts ALL DEPENDS ${omvpn_app_font_copies} ${OMVPN_APP_FONTS_DIR}/LiberationSans.copyright)
