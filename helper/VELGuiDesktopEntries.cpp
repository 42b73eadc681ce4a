/*
 * Fills in one description of the GUI and hands it to the desktop library, which writes or removes
 * the menu and autostart entries. Removal passes nothing but the bundle identifier, so that
 * identifier has to be the same as at installation for the entries to be found again.
 */
#include "helper/VELGuiDesktopEntries.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "platform/desktop/DesktopEntries.h"

bool createGuiDesktopEntries(const std::string& applicationPath)
{
    OM::DesktopApplication gui;
    // The bundle's identifier names the entries and the icon, as it names
    // the application elsewhere (its notifications name the same icon).
    gui.id = getBundleId();
    // The displayed name may be customized; the executable and icon names below stay fixed
    // whatever it is.
    gui.name = getCustomizationValue("TaveloAppName", "Tavelo");
    gui.genericName = "VPN client";
    gui.comment = "Protect your connection with a VPN";
    gui.program = applicationPath + "/Contents/MacOS/Tavelo";
    gui.autostartArguments = {"-m"};
    gui.iconsFolder = applicationPath + "/Contents/Resources/icons";
    gui.iconFile = "tavelo";
    std::string error;
    if (!OM::DesktopEntries::install(gui, error)) {
        OM::Log(OM::LogError, "createGuiDesktopEntries") << "Failed to write the desktop's entries: " << error;
        return false;
    }
    OM::Log(OM::LogInfo, "createGuiDesktopEntries") << "Wrote " << OM::DesktopEntries::menuEntryPath(gui.id) << " and "
                                                    << OM::DesktopEntries::autostartEntryPath(gui.id);
    return true;
}

bool removeGuiDesktopEntries()
{
    std::string error;
    // Logged as a warning, where a failed installation is an error.
    if (!OM::DesktopEntries::remove(getBundleId(), error)) {
        OM::Log(OM::LogWarning, "removeGuiDesktopEntries") << "Failed to remove the desktop's entries: " << error;
        return false;
    }
    return true;
}
