// The window's statistics, operator customization, survey, side menu and
// links. Not built yet: each logs that it was asked.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"

namespace {

void notBuilt(const char* name)
{
    OM::Log(OM::LogDebug, name) << "Not available in this build";
}

} // namespace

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
