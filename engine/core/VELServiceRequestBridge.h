// VELServiceRequestBridge: routes client requests to an agent that does not
// take them itself yet. It carries the requests that drive the VPN
// (connect, disconnect, protocol choice, status) and leaves every other
// request unanswered, as an engine without those handlers would. The engine
// uses the agent itself as the observer as soon as the agent offers the
// whole request interface.
#pragma once

#include "engine/core/PvpnAgent.h"
#include "engine/uiipc/IVELIpcServerObserver.h"

// Forwards the few client requests that drive the VPN to the agent and drops the rest in empty
// overrides. Each forwarded call runs directly on the caller's thread, and nothing is stored
// between calls except the reference to the agent. Status requests return nothing here: they make
// the agent notify its current status.
class VELServiceRequestBridge : public IVELIpcServerObserver {
public:
    // Only a reference is kept, so the agent must outlive the bridge.
    explicit VELServiceRequestBridge(PvpnAgent& agent) : m_agent(agent) {}

    void uiInit(const UiInitInfo&) override {}
    void notifySiteList() override {}
    void updateTrackingProtection(bool) override {}
    void updateBrowsingProtection(bool) override {}
    void uiReadyForEvent(const std::string&, const std::string&) override {}
    void getProtectionLogStatus(const std::string&, bool) override {}
    void updateProtectionLogConfig(const std::string&, bool) override {}
    void clearProtectionLog(const std::string&) override {}
    void clearExpiredProtectionLog() override {}
    void requestProtectionLog(const std::string&) override {}
    void updateLaunchAtStartup(bool) override {}
    void updateNotificationsEnabled(bool) override {}
    void changeCurrentLanguage(const std::string&) override {}
    void updateConnectAtStartup(bool) override {}
    void updateImproveServiceEnabled(bool) override {}
    void updateKillswitchEnabled(bool) override {}
    void updateLoweredProtection(bool) override {}
    void setProtectionLogNotificationShown() override {}
    void hideTrayNotification(bool) override {}
    // The site comes from this call alone. After uiSetCurrentSiteId("a"), uiConnectVpn("b") still
    // hands "b" to the agent, because the bridge remembers no earlier choice.
    void uiConnectVpn(const std::string& siteId) override { m_agent.uiConnectVpn(siteId); }
    void uiDisconnectVpn() override { m_agent.uiDisconnectVpn(); }
    // Dropped together with the current site below, so neither setting influences a later connect
    // through the bridge.
    void uiSetAutomaticSiteSelection(bool) override {}
    void uiSetCurrentSiteId(const std::string&) override {}
    // The number is passed on unchecked; which values are valid is for the agent to decide.
    void uiSetVpnProtocol(int protocol) override { m_agent.uiSetVpnProtocol(protocol); }
    // Both flags are ignored, so every combination leads to the same notification.
    void uiGetStatus(bool, bool) override { m_agent.notifyCurrentServiceStatus(); }
    // The string is dropped, so the agent gets no means here to tie its notification to this
    // particular request.
    void uiGetStatusWithResult(const std::string&) override { m_agent.notifyCurrentServiceStatus(); }
    void setPulseEventSentTime(int) override {}
    void setSurvey1ShownCounter(int) override {}
    void setProtectionLogTutorialShown() override {}
    void setImproveServiceOptInOutStatusSentOnce() override {}
    void tutorialOnButtonShown() override {}
    void tutorialLocationsShown() override {}
    void setUpdateAttemptsPerVersion(const std::string&, int) override {}
    void setCurrentlyDownloadedUpdateVersion(const std::string&) override {}
    void triggerDaemonToInstallUpgrade(const std::string&, const std::string&) override {}
    void setIsTrustedNetwork(const std::string&, bool) override {}
    void updateBrowsingProtectionHttpsMode(int) override {}
    void updateTrackingProtectionHttpsMode(int) override {}
    void enableLocaleChangeNotification(bool) override {}
    void acknowledgeBackendMessageAsSeen(const std::string&) override {}
    void systemNotificationShownForBackendMessage(const std::string&) override {}
    void getSiteFlag(const std::string&, const std::string&, bool) override {}
    // Returns 0 and leaves the record untouched, so a caller finds in it just what it put there.
    int getProtocolStatus(int, VELProtocolStatusRecord&) override { return 0; }
    void saveProtocolConfiguration(int) override {}
    void setVpnBypassApps(const std::vector<std::string>&) override {}
    void setServerConfiguration(const std::string&, const std::string&) override {}

private:
    PvpnAgent& m_agent;
};
