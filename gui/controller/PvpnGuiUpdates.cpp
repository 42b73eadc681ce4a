// The window's update controls: the about view's two root signals reach the
// updater, and the updater's check state comes back as the root's update
// properties.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "gui/controller/ControllerLog.h"

using controllerlog::notBuilt;

void PvpnGui::handleUpdateCheck()
{
    OM::Log(OM::LogInfo, "handleUpdateCheck");
    notBuilt("checkUpdatesFromUI");
}

void PvpnGui::installLatestAvailableUpdate()
{
    OM::Log(OM::LogInfo, "installLatestAvailableUpdate");
    notBuilt("installLatestAvailableUpdate");
}

void PvpnGui::onUpdateCheckStateChanged(bool /*isUpdateCheckOngoing*/) { notBuilt("onUpdateCheckStateChanged"); }
void PvpnGui::refreshUpdateCheckedLastTimeStr() { notBuilt("refreshUpdateCheckedLastTimeStr"); }
void PvpnGui::refreshUpdateStateInfo(bool /*updateCheckOngoing*/) { notBuilt("refreshUpdateStateInfo"); }
