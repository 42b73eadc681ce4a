// The window's statistics, operator customization, survey, side menu and
// links. Not built yet: each logs that it was asked.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "gui/controller/ControllerLog.h"

using controllerlog::notBuilt;

void PvpnGui::updateStatisticsAndCustomization()
{
    notBuilt("updateStatisticsAndCustomization");
}

void PvpnGui::showSurveyPopup()
{
    notBuilt("showSurveyPopup");
}

void PvpnGui::createSideMenu(bool /*force*/)
{
    notBuilt("createSideMenu");
}

void PvpnGui::updateUrls()
{
    notBuilt("updateUrls");
}
