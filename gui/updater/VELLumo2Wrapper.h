// VELLumo2Wrapper: one context of the update transport for one update
// channel. It configures the context, runs the refresh and the download
// with retries on transient network errors, reads the downloaded version
// and its folder, cleans up and repairs the channel's download, and keeps
// the last error code for its owner.
//
// The owner (the update handler's implementation) serialises every call
// under its own lock; the wrapper starts no threads. abort() is the one
// call that comes from another thread while an operation runs: it ends a
// retry wait within one step and aborts the transport's running requests.
// A stop condition of the owner's (a check past its bound, a machine-wide
// lock another holder took over) ends an operation the same way, at the
// transport's next progress report, and starts no new attempt.
#pragma once

#include "gui/updater/UpdateRepair.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

struct om_lumo2;

class VELLumo2Wrapper {
public:
    // One transport operation for the retry loop: (context, channel) -> code.
    using Operation = std::function<int(om_lumo2*, std::string)>;

    // Both callers allow four attempts, so at most three waits.
    static constexpr int kMaxAttempts = 4;
    // A wait between attempts is this many steps of the retry delay step.
    static constexpr int kRetryWaitSteps = 100;

    VELLumo2Wrapper(const std::string& downloadPath, const std::string& caCertPath, const std::string& serverUrl,
                    const std::string& channelName, const std::string& userAgent);
    virtual ~VELLumo2Wrapper();
    VELLumo2Wrapper(const VELLumo2Wrapper&) = delete;
    VELLumo2Wrapper& operator=(const VELLumo2Wrapper&) = delete;

    // Creates and configures the transport context once; true also when
    // already initialised.
    bool initialize();
    void abort();

    // Refresh (with retries), then the channel check, which sets `newer`.
    bool checkForUpdates(bool& newer);
    // The channel's latest version, with retries; "already there" succeeds.
    bool downloadUpdate();
    // The channel's downloaded version: the last positive one seen, 0 before.
    int32_t getVersion();
    // The downloaded version's folder, or empty.
    std::string getFullUpdatePath();
    bool clearOldUpdates();
    // When the last download made a new version the local copy, drops that
    // version (its checks failed) and makes the one before the local copy
    // again; true when a version was dropped.
    bool dropDownloadedUpdate();
    // True when broken files were fetched again; repair() tells a download
    // with nothing broken apart from a failure.
    bool repairBrokenUpdates() { return repair() == UpdateRepair::Repaired; }
    UpdateRepair repair();
    int32_t getLastError() const { return m_lastError; }

    // The length of one step of the wait between attempts (200 ms; tests
    // shorten it).
    void setRetryDelayStep(std::chrono::milliseconds step) { m_retryDelayStep = step; }
    // Asked before each attempt, at each step of a wait between attempts and
    // at each progress report of the transport (about once a second while a
    // request runs); true ends the running operation with 125 and starts no
    // other. Set before operations run; called on the operation's thread.
    void setStopCondition(std::function<bool()> stop) { m_stop = std::move(stop); }
    // Called when an operation's work moved on: a progress report whose
    // count of bytes moved since the last one, or an operation that
    // succeeded. Set before operations run; called on the operation's
    // thread.
    void setProgressReport(std::function<void()> progressed) { m_progressed = std::move(progressed); }
    // Runs `operation` until it succeeds, fails for good, `maxAttempts` are
    // made or an abort comes; the last code.
    int doOperationWithRetries(int maxAttempts, const Operation& operation);

    // "name/1.2.3" -> "name", "1.2.3"; only a last slash that is neither the
    // first nor the last character splits.
    static void splitUserAgent(const std::string& userAgent, std::string& product, std::string& version);
    // The transport's progress callback; user data is the wrapper.
    static int downloadProgressCallback(uint64_t processed, int64_t total, void* userData);

private:
    bool setupCa();
    int doLumo2Refresh();
    bool stopRequested() const { return m_stop && m_stop(); }
    void reportProgress() const
    {
        if (m_progressed)
            m_progressed();
    }

    om_lumo2* m_transport = nullptr;
    bool m_initialized = false;
    const std::string m_downloadPath;
    const std::string m_caCertPath;
    const std::string m_serverUrl;
    const std::string m_channelName;
    const std::string m_userAgent;
    int32_t m_version = 0;
    std::chrono::milliseconds m_retryDelayStep{200};
    int32_t m_lastError = 0;
    // The last download made a new version the local copy (not "already
    // there"), which its checks have not passed yet.
    bool m_downloadedNew = false;
    std::atomic<bool> m_abortRequested{false};
    std::function<bool()> m_stop;
    std::function<void()> m_progressed;
    // The count of the last progress report (the operation's thread).
    uint64_t m_lastProcessed = 0;
};
