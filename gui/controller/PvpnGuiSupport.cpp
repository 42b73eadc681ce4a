// Diagnostics and support actions. Not built yet: each logs that it was
// asked.
#include "gui/controller/PvpnGui.h"

#include "common/Log.h"
#include "gui/controller/ControllerLog.h"

using controllerlog::notBuilt;

void PvpnGui::sendLogs() { notBuilt("sendLogs"); }
void PvpnGui::enableDebugLogs() { notBuilt("enableDebugLogs"); }
void PvpnGui::copyToClipboard(const QString& /*textToCopy*/) { notBuilt("copyToClipboard"); }
void PvpnGui::reportIpcAuthFailureIfNeeded() { notBuilt("reportIpcAuthFailureIfNeeded"); }
void PvpnGui::resetCompatibilityMode() { notBuilt("resetCompatibilityMode"); }
void PvpnGui::openResourceFileInExternalEditor(const QString& /*languageId*/) { notBuilt("openResourceFileInExternalEditor"); }
void PvpnGui::notifyAboutOEMInstallationIfNeeded() { notBuilt("notifyAboutOEMInstallationIfNeeded"); }
void PvpnGui::oemWelcomeScreenClosed() { notBuilt("oemWelcomeScreenClosed"); }
void PvpnGui::tutorialAboutOnButtonShown() { notBuilt("tutorialAboutOnButtonShown"); }
void PvpnGui::tutorialAboutLocationsShown() { notBuilt("tutorialAboutLocationsShown"); }
