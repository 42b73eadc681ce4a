/*
 * Drives one transport context: initialize() creates and configures it, and the update operations
 * refuse to run until that has succeeded. Refresh and download go through one retry loop, which
 * repeats transient network failures and polls two reasons to end early, the abort flag and the
 * owner's stop condition. The transport reports back through a static callback with the wrapper as
 * user data. A failing code from a refresh or download stays in m_lastError.
 */
#include "gui/updater/VELLumo2Wrapper.h"

#include "common/Log.h"
#include "om/omerror.h"
#include "om/omlumo2.h"

#include <thread>

namespace {

// Codes of a network that may come back: the attempt is worth repeating.
bool isTransient(int code)
{
    // Everything else is final, including 0 and OM_ERROR_EXISTS, so the retry loop needs no
    // separate test for success.
    return code == OM_ERROR_CONNECTION_RESET || code == OM_ERROR_IN_PROGRESS || code == OM_ERROR_CANNOT_CONNECT
        || code == OM_ERROR_TIMED_OUT;
}

} // namespace

VELLumo2Wrapper::VELLumo2Wrapper(const std::string& downloadPath, const std::string& caCertPath,
                                 const std::string& serverUrl, const std::string& channelName,
                                 const std::string& userAgent)
    : m_downloadPath(downloadPath),
      m_caCertPath(caCertPath),
      m_serverUrl(serverUrl),
      m_channelName(channelName),
      m_userAgent(userAgent)
{
    OM::Log(OM::LogDebug, "VELLumo2Wrapper") << "dl path:" << m_downloadPath << ", cert path:" << m_caCertPath
                                             << ", server url:" << m_serverUrl << ", channel name:" << m_channelName
                                             << ", ua:" << m_userAgent;
}

VELLumo2Wrapper::~VELLumo2Wrapper()
{
    OM::Log(OM::LogDebug, "~VELLumo2Wrapper") << "Deleting started";
    if (m_transport) {
        om_lumo2_destroy(m_transport);
        m_transport = nullptr;
    }
    om_lumo2_uninit();
    OM::Log(OM::LogDebug, "~VELLumo2Wrapper") << "Deleting done";
}

// A failed step leaves m_initialized false and the half-configured context in place. Operations
// that test the flag then refuse to use it, and the next call replaces it, so a caller may call
// again after a failure.
bool VELLumo2Wrapper::initialize()
{
    if (m_initialized)
        return true;
    // A context left by a failed attempt goes before the next one is made.
    if (m_transport) {
        om_lumo2_destroy(m_transport);
        m_transport = nullptr;
    }
    m_transport = om_lumo2_create();
    if (!m_transport) {
        OM::Log(OM::LogFatal, "initialize") << "Failed to create lumo2";
        return false;
    }
    setupCa();
    int code = om_lumo2_set_datadir_utf8(m_transport, m_downloadPath.c_str());
    if (code != 0) {
        OM::Log(OM::LogError, "initialize") << "Failed to set download path";
        m_lastError = code;
        return false;
    }
    code = om_lumo2_set_url_utf8(m_transport, m_serverUrl.c_str());
    if (code != 0) {
        OM::Log(OM::LogError, "initialize") << "Failed to set server url, err:" << code;
        m_lastError = code;
        return false;
    }
    if (!m_userAgent.empty()) {
        std::string product;
        std::string version;
        splitUserAgent(m_userAgent, product, version);
        OM::Log(OM::LogDebug, "initialize") << "UA product:'" << product << "', UA version:'" << version << "'";
        code = om_lumo2_append_user_agent_utf8(m_transport, product.c_str(),
                                               version.empty() ? nullptr : version.c_str(), nullptr);
        if (code != 0) {
            OM::Log(OM::LogError, "initialize") << "Failed to set user agent, err:" << code;
            m_lastError = code;
            return false;
        }
    }
    // The callback gets this object's address, so the wrapper must stay where it is while the
    // context lives.
    om_lumo2_set_progress_callback(m_transport, &VELLumo2Wrapper::downloadProgressCallback, this);
    m_initialized = true;
    // Nothing else clears the flag, and this line is not reached again once m_initialized is set,
    // so a later abort holds for the rest of the wrapper's life.
    m_abortRequested = false;
    return true;
}

bool VELLumo2Wrapper::setupCa()
{
    // Only a server reached with TLS needs the system's authorities; the
    // scheme's name later in the URL (a path component) does not count.
    if (m_serverUrl.find("https") != 0)
        return false;
    OM::Log(OM::LogDebug, "setupCa") << "Using system CA store";
    om_lumo2_enable_system_ca(m_transport);
    return true;
}

void VELLumo2Wrapper::abort()
{
    OM::Log(OM::LogDebug, "abort") << "Abort operation";
    // The flag goes up before the transport is told: when the running call returns, the retry loop
    // must already see it, or it could start a wait or another attempt.
    m_abortRequested = true;
    if (m_transport)
        om_lumo2_abort(m_transport);
    OM::Log(OM::LogDebug, "abort") << "Abort done";
}

// With maxAttempts 4 and a timeout each time, attempts reaches 1, 2 and 3 with a wait after each,
// and the code is returned at 4. Each wait is 100 steps of 200 ms, so by default the waits alone
// add up to 60 seconds.
int VELLumo2Wrapper::doOperationWithRetries(int maxAttempts, const Operation& operation)
{
    // This 0 does not mean success; callers have to test m_abortRequested as well.
    if (m_abortRequested)
        return 0;
    for (int attempts = 0;;) {
        // A retry counts against the owner's bound like the first attempt.
        if (stopRequested())
            return OM_ERROR_CANCELED;
        m_lastProcessed = 0;
        const int code = operation(m_transport, m_channelName);
        ++attempts;
        if (code == 0)
            reportProgress();
        if (m_abortRequested)
            return code;
        if (!isTransient(code) || attempts >= maxAttempts)
            return code;
        OM::Log(OM::LogDebug, "doOperationWithRetries") << "retry operation after delay";
        for (int step = 0; step < kRetryWaitSteps; ++step) {
            // A wait cut short returns the failed attempt's own transient code, not
            // OM_ERROR_CANCELED, so the last error still names the network failure.
            if (m_abortRequested || stopRequested())
                return code;
            std::this_thread::sleep_for(m_retryDelayStep);
        }
    }
}

int VELLumo2Wrapper::doLumo2Refresh()
{
    return doOperationWithRetries(kMaxAttempts, [](om_lumo2* transport, std::string) {
        const int code = om_lumo2_refresh(transport);
        OM::Log(OM::LogDebug, "operator()") << "refresh res:" << code;
        return code;
    });
}

bool VELLumo2Wrapper::checkForUpdates(bool& newer)
{
    OM::Log(OM::LogInfo, "checkForUpdates") << "Check for updates";
    newer = false;
    if (!m_initialized) {
        OM::Log(OM::LogWarning, "checkForUpdates") << "Cannot check updates as not inititalized";
        return false;
    }
    const int code = doLumo2Refresh();
    // An abort before the first attempt gives 0 without a refresh, so the flag is tested too;
    // otherwise the channel check would run on data that was not refreshed.
    if (code != 0 || m_abortRequested) {
        OM::Log(OM::LogWarning, "checkForUpdates") << "LUMO2 refresh failed with error:" << code;
        m_lastError = code;
        return false;
    }
    OM::Log(OM::LogDebug, "checkForUpdates") << "LUMO2 refresh succeeded";
    newer = om_lumo2_update_check_utf8(m_transport, m_channelName.c_str()) > 0;
    return true;
}

bool VELLumo2Wrapper::downloadUpdate()
{
    if (!m_initialized) {
        OM::Log(OM::LogWarning, "downloadUpdate") << "Cannot download updates as not inititalized";
        return false;
    }
    OM::Log(OM::LogInfo, "downloadUpdate") << "Download updates";
    int code = doOperationWithRetries(kMaxAttempts, [](om_lumo2* transport, std::string channel) {
        const int result = om_lumo2_download_latest_utf8(transport, channel.c_str());
        OM::Log(OM::LogDebug, "operator()") << "download res:" << result;
        return result;
    });
    // The retry loop answers 0 without trying when the abort came first: an
    // aborted download has not downloaded anything.
    if (m_abortRequested && (code == 0 || code == OM_ERROR_EXISTS))
        code = OM_ERROR_CANCELED;
    // Assigned on failure and on OM_ERROR_EXISTS too, which clears the mark of an earlier
    // download: dropDownloadedUpdate() must not revert a version this call did not bring.
    m_downloadedNew = code == 0;
    if (code == 0) {
        OM::Log(OM::LogDebug, "downloadUpdate") << "Download succeeded";
        return true;
    }
    if (code == OM_ERROR_EXISTS) {
        OM::Log(OM::LogDebug, "downloadUpdate") << "Latest version already downloaded";
        return true;
    }
    OM::Log(OM::LogWarning, "downloadUpdate") << "LUMO2 download failed with error:" << code;
    m_lastError = code;
    return false;
}

int32_t VELLumo2Wrapper::getVersion()
{
    if (!m_initialized)
        return 0;
    const int32_t version = om_lumo2_get_version_utf8(m_transport, m_channelName.c_str());
    if (version > 0)
        m_version = version;
    return m_version;
}

std::string VELLumo2Wrapper::getFullUpdatePath()
{
    if (!m_initialized)
        return std::string();
    char* path = om_lumo2_fetch_path_utf8(m_transport, m_channelName.c_str());
    if (!path)
        return std::string();
    // The string is the transport's allocation: it is copied first, then given back through
    // om_lumo2_free().
    std::string result(path);
    om_lumo2_free(path);
    return result;
}

bool VELLumo2Wrapper::clearOldUpdates()
{
    if (!m_initialized) {
        OM::Log(OM::LogWarning, "clearOldUpdates") << "Cannot clear updates as not inititalized";
        return false;
    }
    const int code = om_lumo2_clean_up_channel_utf8(m_transport, m_channelName.c_str());
    if (code != 0) {
        OM::Log(OM::LogWarning, "clearOldUpdates") << "Cleanup failed with err:" << code;
        return false;
    }
    OM::Log(OM::LogDebug, "clearOldUpdates") << "Cleanup succeeded";
    return true;
}

bool VELLumo2Wrapper::dropDownloadedUpdate()
{
    if (!m_initialized || !m_downloadedNew)
        return false;
    // Cleared before the revert, so one download is reverted at most once: even after a failed
    // revert, a second call returns false and leaves the channel alone.
    m_downloadedNew = false;
    const int code = om_lumo2_revert_channel_utf8(m_transport, m_channelName.c_str());
    if (code != 0) {
        OM::Log(OM::LogWarning, "dropDownloadedUpdate") << "Dropping the new version failed with err:" << code;
        return false;
    }
    // -1: no version is left.
    OM::Log(OM::LogInfo, "dropDownloadedUpdate")
        << "Dropped the new version, local version now:" << om_lumo2_get_version_utf8(m_transport, m_channelName.c_str());
    return true;
}

UpdateRepair VELLumo2Wrapper::repair()
{
    if (!m_initialized) {
        OM::Log(OM::LogWarning, "repairBrokenUpdates") << "Cannot repair updates as not inititalized";
        return UpdateRepair::Failed;
    }
    // One attempt, without the retry loop. OM_ERROR_EXISTS has to be singled out before the test
    // for nonzero codes, or an intact download would be reported as failed.
    const int code = om_lumo2_verify_and_repair_utf8(m_transport, m_channelName.c_str());
    // The transport's "item already exists": every file matched its digest.
    if (code == OM_ERROR_EXISTS) {
        OM::Log(OM::LogInfo, "repairBrokenUpdates") << "Nothing to repair, every file matches its digest";
        return UpdateRepair::NothingBroken;
    }
    if (code != 0) {
        OM::Log(OM::LogWarning, "repairBrokenUpdates") << "Repair failed with err:" << code;
        return UpdateRepair::Failed;
    }
    OM::Log(OM::LogDebug, "repairBrokenUpdates") << "Repair succeeded";
    return UpdateRepair::Repaired;
}

// The whole string is the fallback product, with an empty version. For "a/b/1.2" the last slash is
// at 3, giving "a/b" and "1.2"; "name/" has its slash at 4, and 4 + 1 equals the size 5, so it
// stays whole.
void VELLumo2Wrapper::splitUserAgent(const std::string& userAgent, std::string& product, std::string& version)
{
    product = userAgent;
    version.clear();
    const size_t slash = userAgent.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == userAgent.size())
        return;
    product = userAgent.substr(0, slash);
    version = userAgent.substr(slash + 1);
}

// A nonzero result asks the transport to end the request, zero lets it go on. Reports of 0, 4096,
// 4096 and 8192 in one attempt call reportProgress() twice, because each is compared with the
// previous count, which starts at 0.
int VELLumo2Wrapper::downloadProgressCallback(uint64_t processed, int64_t total, void* userData)
{
    OM::Log(OM::LogDebug, "downloadProgressCallback")
        << "downloadProgressCallback, processed:" << static_cast<unsigned long long>(processed)
        << ", full size:" << static_cast<long long>(total);
    auto* wrapper = static_cast<VELLumo2Wrapper*>(userData);
    if (!wrapper)
        return 0;
    // Reports come once a second whether anything moved or not: only a
    // count that changed is progress.
    if (processed != wrapper->m_lastProcessed) {
        wrapper->m_lastProcessed = processed;
        wrapper->reportProgress();
    }
    return wrapper->m_abortRequested || wrapper->stopRequested() ? 1 : 0;
}
