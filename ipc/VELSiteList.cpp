/*
 * Holds the shared OpenVPN option text and chooses display coordinates, deciding latitude and
 * longitude independently of each other.
 */
#include "ipc/VELSiteList.h"

const char* const kVELSiteOpenVpnExtraConfig = "data-ciphers-fallback AES-128-CBC";

double getDisplayLatitude(const VELSiteConfigPriv& site)
{
    return site.uiLatitude != 0.0 ? site.uiLatitude : site.latitude;
}

double getDisplayLongitude(const VELSiteConfigPriv& site)
{
    return site.uiLongitude != 0.0 ? site.uiLongitude : site.longitude;
}
