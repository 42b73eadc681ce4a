# The client SDK as installed in an application bundle's Frameworks folder:
#
#   find_package(OmVpnSDK REQUIRED)       (CMAKE_PREFIX_PATH or OmVpnSDK_DIR
#                                         naming that folder)
#   target_link_libraries(app PRIVATE OmVpnSDK::OmVpnSDK)
#
# and in the sources #include <OmVpnSDK/OmVpn.h> (the om_ runtime's C API:
# <om/om.h>). The library finds the libraries it loads beside itself; a
# program that links it gets that folder as its own run path.
get_filename_component(_omvpn_sdk_frameworks "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT TARGET OmVpnSDK::OmVpnSDK)
  add_library(OmVpnSDK::OmVpnSDK SHARED IMPORTED)
  set_target_properties(OmVpnSDK::OmVpnSDK PROPERTIES
    IMPORTED_LOCATION "${_omvpn_sdk_frameworks}/libOmVpnSDK.so"
    IMPORTED_SONAME "libOmVpnSDK.so"
    INTERFACE_INCLUDE_DIRECTORIES "${_omvpn_sdk_frameworks}/include"
    INTERFACE_COMPILE_FEATURES cxx_std_17
    # The linker looks for the SDK's own libraries there as well.
    INTERFACE_LINK_OPTIONS "LINKER:-rpath-link,${_omvpn_sdk_frameworks}")
endif()
unset(_omvpn_sdk_frameworks)
