// Test helpers of the client IPC server: a recording observer, a recording
// client registry, a log recorder and a scheduler running on its own thread.
// Nothing here needs GoogleTest: the server's fuzz target drives it with the
// same helpers.
#pragma once

#include "common/FuncTask.h"
#include "common/Log.h"
#include "common/TaskScheduler.h"
#include "engine/uiipc/IVELIpcClientRegistry.h"
#include "engine/uiipc/IVELIpcServerObserver.h"

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace uiipctest {

inline std::string arg(const std::string& s) { return s; }
inline std::string arg(const char* s) { return s; }
inline std::string arg(bool b) { return b ? "true" : "false"; }
inline std::string arg(int i) { return std::to_string(i); }
inline std::string arg(const std::vector<std::string>& list)
{
    std::string text = "[";
    for (size_t i = 0; i < list.size(); ++i)
        text += (i ? "|" : "") + list[i];
    return text + "]";
}
inline std::string arg(const UiInitInfo& info)
{
    return info.appUserAgent + "," + info.currentLanguage + "," + info.backendUrlFromClient + "," +
           info.backendCaPemFromClient;
}

template <typename... Args>
std::string call(const char* name, const Args&... args)
{
    std::string text = std::string(name) + "(";
    bool first = true;
    ((text += (first ? "" : ",") + arg(args), first = false), ...);
    return text + ")";
}

// Records every observer call as "name(arg,...)", with the thread it ran on.
class RecordingObserver : public IVELIpcServerObserver {
public:
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<std::thread::id> threads() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
        m_threads.clear();
    }
    // getProtocolStatus answers: protocol -> requires-interaction flag; a
    // protocol not listed gives 133 and leaves the record alone.
    std::map<int, bool> protocolFlags;

#define UIIPC_RECORD(name, ...) record(call(#name, ##__VA_ARGS__))
    void uiInit(const UiInitInfo& i) override { UIIPC_RECORD(uiInit, i); }
    void notifySiteList() override { UIIPC_RECORD(notifySiteList); }
    void updateTrackingProtection(bool e) override { UIIPC_RECORD(updateTrackingProtection, e); }
    void updateBrowsingProtection(bool e) override { UIIPC_RECORD(updateBrowsingProtection, e); }
    void uiReadyForEvent(const std::string& u, const std::string& e) override { UIIPC_RECORD(uiReadyForEvent, u, e); }
    void getProtectionLogStatus(const std::string& a, bool f) override { UIIPC_RECORD(getProtectionLogStatus, a, f); }
    void updateProtectionLogConfig(const std::string& a, bool e) override { UIIPC_RECORD(updateProtectionLogConfig, a, e); }
    void clearProtectionLog(const std::string& a) override { UIIPC_RECORD(clearProtectionLog, a); }
    void clearExpiredProtectionLog() override { UIIPC_RECORD(clearExpiredProtectionLog); }
    void requestProtectionLog(const std::string& a) override { UIIPC_RECORD(requestProtectionLog, a); }
    void updateLaunchAtStartup(bool e) override { UIIPC_RECORD(updateLaunchAtStartup, e); }
    void updateNotificationsEnabled(bool e) override { UIIPC_RECORD(updateNotificationsEnabled, e); }
    void changeCurrentLanguage(const std::string& l) override { UIIPC_RECORD(changeCurrentLanguage, l); }
    void updateConnectAtStartup(bool e) override { UIIPC_RECORD(updateConnectAtStartup, e); }
    void updateImproveServiceEnabled(bool e) override { UIIPC_RECORD(updateImproveServiceEnabled, e); }
    void updateKillswitchEnabled(bool e) override { UIIPC_RECORD(updateKillswitchEnabled, e); }
    void updateLoweredProtection(bool e) override { UIIPC_RECORD(updateLoweredProtection, e); }
    void setProtectionLogNotificationShown() override { UIIPC_RECORD(setProtectionLogNotificationShown); }
    void hideTrayNotification(bool h) override { UIIPC_RECORD(hideTrayNotification, h); }
    void uiConnectVpn(const std::string& s) override { UIIPC_RECORD(uiConnectVpn, s); }
    void uiDisconnectVpn() override { UIIPC_RECORD(uiDisconnectVpn); }
    void uiSetAutomaticSiteSelection(bool a) override { UIIPC_RECORD(uiSetAutomaticSiteSelection, a); }
    void uiSetCurrentSiteId(const std::string& s) override { UIIPC_RECORD(uiSetCurrentSiteId, s); }
    void uiSetVpnProtocol(int p) override { UIIPC_RECORD(uiSetVpnProtocol, p); }
    void uiGetStatus(bool p, bool f) override { UIIPC_RECORD(uiGetStatus, p, f); }
    void uiGetStatusWithResult(const std::string& r) override { UIIPC_RECORD(uiGetStatusWithResult, r); }
    void setPulseEventSentTime(int t) override { UIIPC_RECORD(setPulseEventSentTime, t); }
    void setSurvey1ShownCounter(int c) override { UIIPC_RECORD(setSurvey1ShownCounter, c); }
    void setProtectionLogTutorialShown() override { UIIPC_RECORD(setProtectionLogTutorialShown); }
    void setImproveServiceOptInOutStatusSentOnce() override { UIIPC_RECORD(setImproveServiceOptInOutStatusSentOnce); }
    void tutorialOnButtonShown() override { UIIPC_RECORD(tutorialOnButtonShown); }
    void tutorialLocationsShown() override { UIIPC_RECORD(tutorialLocationsShown); }
    void setOemWelcomeShown() override { UIIPC_RECORD(setOemWelcomeShown); }
    void setUpdateAttemptsPerVersion(const std::string& v, int a) override { UIIPC_RECORD(setUpdateAttemptsPerVersion, v, a); }
    void setCurrentlyDownloadedUpdateVersion(const std::string& v) override { UIIPC_RECORD(setCurrentlyDownloadedUpdateVersion, v); }
    void triggerDaemonToInstallUpgrade(const std::string& u, const std::string& i, const std::string& v) override
    {
        UIIPC_RECORD(triggerDaemonToInstallUpgrade, u, i, v);
    }
    void setIsTrustedNetwork(const std::string& id, bool t) override { UIIPC_RECORD(setIsTrustedNetwork, id, t); }
    void updateBrowsingProtectionHttpsMode(int m) override { UIIPC_RECORD(updateBrowsingProtectionHttpsMode, m); }
    void updateTrackingProtectionHttpsMode(int m) override { UIIPC_RECORD(updateTrackingProtectionHttpsMode, m); }
    void enableLocaleChangeNotification(bool e) override { UIIPC_RECORD(enableLocaleChangeNotification, e); }
    void acknowledgeBackendMessageAsSeen(const std::string& id) override { UIIPC_RECORD(acknowledgeBackendMessageAsSeen, id); }
    void systemNotificationShownForBackendMessage(const std::string& id) override { UIIPC_RECORD(systemNotificationShownForBackendMessage, id); }
    void getSiteFlag(const std::string& f, const std::string& p, bool d) override { UIIPC_RECORD(getSiteFlag, f, p, d); }
    int getProtocolStatus(int protocol, VELProtocolStatusRecord& status) override
    {
        UIIPC_RECORD(getProtocolStatus, protocol);
        const auto it = protocolFlags.find(protocol);
        if (it == protocolFlags.end())
            return 133;
        status.requiresUserInteractionToSaveConfig = it->second;
        return 0;
    }
    void saveProtocolConfiguration(int p) override { UIIPC_RECORD(saveProtocolConfiguration, p); }
    void setVpnBypassApps(const std::vector<std::string>& a) override { UIIPC_RECORD(setVpnBypassApps, a); }
    void setServerConfiguration(const std::string& u, const std::string& c) override { UIIPC_RECORD(setServerConfiguration, u, c); }
#undef UIIPC_RECORD

private:
    void record(std::string text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(text));
        m_threads.push_back(std::this_thread::get_id());
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<std::thread::id> m_threads;
};

struct SentEvent {
    std::string toUser; // empty: to every client
    std::string bytes;
    int64_t type = 0;
};

// Stands in for the front door's client registry: records what the server
// registers and sends.
class RecordingRegistry : public IVELIpcClientRegistry {
public:
    void setDirectResponseProvider(IDirectIpcResponseProvider* p) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        provider = p;
    }
    void setRequestObserver(IClientIpcRequestObserver* o) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        observer = o;
    }
    void addUserId(const std::string& id) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        userIdLog.push_back("+" + id);
    }
    void removeUserId(const std::string& id) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        userIdLog.push_back("-" + id);
    }
    size_t clientCount() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return clients;
    }
    void sendEventToClients(const std::vector<uint8_t>& bytes, int64_t type) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sent.push_back({"", std::string(bytes.begin(), bytes.end()), type});
    }
    void sendEventToUser(const std::string& user, const std::vector<uint8_t>& bytes, int64_t type) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sent.push_back({user, std::string(bytes.begin(), bytes.end()), type});
    }

    std::vector<SentEvent> takeSent()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(sent, {});
    }
    std::vector<std::string> takeUserIdLog()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(userIdLog, {});
    }

    mutable std::mutex m_mutex;
    IDirectIpcResponseProvider* provider = nullptr;
    IClientIpcRequestObserver* observer = nullptr;
    size_t clients = 1;
    std::vector<std::string> userIdLog;
    std::vector<SentEvent> sent;
};

// Collects log lines from any thread while it lives.
class LogRecorder {
public:
    LogRecorder() : m_previousLevel(OM::Log::level())
    {
        OM::Log::setLevel(OM::LogTrace);
        OM::Log::setLineSink([this](OM::LogLevel level, const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.emplace_back(level, line);
        });
    }
    ~LogRecorder()
    {
        OM::Log::restoreConsoleSink();
        OM::Log::setLevel(m_previousLevel);
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }
    // A line of `level` that starts with "<function>: " and contains `part`.
    bool has(int level, const std::string& function, const std::string& part) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_lines)
            if (entry.first == level && entry.second.rfind(function + ":", 0) == 0 &&
                entry.second.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::string dump() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string text;
        for (const auto& entry : m_lines)
            text += std::to_string(entry.first) + " " + entry.second + "\n";
        return text;
    }

private:
    int m_previousLevel;
    mutable std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_lines;
};

// A real task scheduler with its work loop on a thread of its own.
class SchedulerThread {
public:
    SchedulerThread() : m_thread([this] { scheduler.workLoop(); }) {}
    ~SchedulerThread()
    {
        scheduler.stop(false);
        m_thread.join();
    }
    // Waits (bounded) until everything posted before this call has run.
    bool drain(std::chrono::milliseconds bound = std::chrono::seconds(10))
    {
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        scheduler.postTask(std::make_unique<VEL::FuncTask>([done] { done->set_value(); }), 0);
        return future.wait_for(bound) == std::future_status::ready;
    }
    std::thread::id id() const { return m_thread.get_id(); }

    VEL::TaskScheduler scheduler;

private:
    std::thread m_thread;
};

inline std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

} // namespace uiipctest
