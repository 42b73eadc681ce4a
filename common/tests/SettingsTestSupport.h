// Shared pieces of the settings tests: a temporary root with the settings
// domain, log capture, and a helper stand-in that writes like the privileged
// helper (set and remove in one step, then synchronise) or misbehaves on
// request.
#pragma once

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELCustomization.h"
#include "platform/prefs/PrefFileCodec.h"
#include "platform/prefs/Preferences.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <mutex>
#include <thread>
#include <vector>

namespace settingstest {

inline const std::string kDomain = "com.example.settings-test";

// Records each call before acting on the mode, so that refused and unanswered calls can be
// inspected too. Changes to the file are made before the answer is sent.
class FakeHelper : public IVELHelperToolSettingsTransport {
public:
    enum class Mode { Apply, Fail, Never, Unreachable };
    struct Call {
        OM::Preferences::ValueMap values;
        std::vector<std::string> removals;
    };

    // Destroying a std::thread that is still joinable ends the process, so every answering thread
    // is joined first.
    ~FakeHelper() override
    {
        for (auto& t : m_threads)
            t.join();
    }
    // The return value only says whether the request was accepted; the outcome arrives through
    // reply. After false, reply is never called.
    bool writeSettings(const OM::Preferences::ValueMap& values, const std::vector<std::string>& removeKeys,
                       Reply reply) override
    {
        // Held until the file is written, so parallel writers are applied one at a time. The
        // answering threads do not take this lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({values, removeKeys});
        switch (mode) {
        case Mode::Unreachable:
            return false;
        case Mode::Never:
            m_unanswered.push_back(std::move(reply));
            return true;
        case Mode::Fail:
            m_threads.emplace_back([reply] { reply(false); });
            return true;
        case Mode::Apply:
            OM::Preferences::setMultiple(values, removeKeys, kDomain, OM::PrefScope::AnyUser);
            // Synchronised before the reply thread starts, so a caller that gets true can already
            // find the change in the file.
            const bool ok = OM::Preferences::synchronize(kDomain, OM::PrefScope::AnyUser);
            m_threads.emplace_back([reply, ok] { reply(ok); });
            return true;
        }
        return false;
    }
    std::vector<Call> calls()
    {
        // Returns a copy, which stays valid while other threads add calls.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Answers the calls left hanging, late.
    void answerLate(bool success)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The replies run on the calling thread with the mutex held, so a reply must not call back
        // into this helper.
        for (auto& reply : m_unanswered)
            reply(success);
        m_unanswered.clear();
    }

    // Atomic because a test may change it while another thread is in writeSettings.
    std::atomic<Mode> mode{Mode::Apply};

private:
    std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::vector<Reply> m_unanswered;
    std::vector<std::thread> m_threads;
};

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place and therefore needs a writable array.
        char tmpl[] = "/tmp/omvpn-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        ::setenv("OMVPN_ROOT", m_root.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
        OM::Preferences::resetProcessState();
        SettingsManager::resetForTesting();
        installCustomizationMapForTesting(customization());
        m_helper = std::make_shared<FakeHelper>();
        SettingsManager::setHelperTransport(m_helper);
        // Reads m_guid at each call and reports it as not newly generated.
        SettingsManager::setMachineGuidProvider([this](bool, bool& generated) {
            generated = false;
            return m_guid;
        });
        // The lowest level is needed because some tests count debug lines.
        OM::Log::setLevel(OM::LogTrace);
        OM::Log::setLineSink([this](OM::LogLevel level, const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log.push_back({level, line});
        });
    }
    void TearDown() override
    {
        // The sink refers to this fixture, so it is removed before anything else is taken down.
        OM::Log::restoreConsoleSink();
        SettingsManager::resetForTesting();
        m_helper.reset();
        clearCustomizationForTesting();
        OM::Preferences::resetProcessState();
        EXPECT_EQ(std::system(("rm -rf '" + m_root + "'").c_str()), 0);
    }
    // Derived fixtures override this to start with other values; SetUp calls it, where the
    // override is already in effect.
    virtual CustomizationMap customization() { return {{"BundleId", kDomain}, {"Version", "3.1.0.7"}}; }

    // Seeds the store as if an earlier process had written it.
    void seed(const OM::Preferences::ValueMap& values)
    {
        // Bypasses the helper, so seeding does not appear in calls().
        OM::Preferences::setMultiple(values, {}, kDomain, OM::PrefScope::AnyUser);
        ASSERT_TRUE(OM::Preferences::synchronize(kDomain, OM::PrefScope::AnyUser));
    }
    // What another process reads from the file.
    std::optional<OM::PrefValue> onDisk(const std::string& key)
    {
        const auto all = readDisk();
        auto it = all.find(key);
        return it == all.end() ? std::nullopt : std::optional<OM::PrefValue>(it->second);
    }
    OM::Preferences::ValueMap readDisk()
    {
        // Decodes the file itself instead of asking OM::Preferences, which may answer from this
        // process's memory.
        std::ifstream in(OM::Preferences::domainPath(kDomain, OM::PrefScope::AnyUser));
        std::stringstream text;
        text << in.rdbuf();
        OM::Preferences::ValueMap values;
        OM::PrefFileCodec::decode(text.str(), values);
        return values;
    }
    size_t countLog(OM::LogLevel level, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        size_t n = 0;
        for (const auto& [l, line] : m_log)
            n += (l == level && line.find(text) != std::string::npos);
        return n;
    }
    std::string allLog()
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        std::string text;
        for (const auto& entry : m_log)
            text += entry.second + "\n";
        return text;
    }

    std::string m_root;
    std::string m_guid = "4C4C4544-0042-3510-8052-B4C04F4E3132";
    std::shared_ptr<FakeHelper> m_helper;
    // Guards m_log, since lines can arrive from several threads at once.
    std::mutex m_logMutex;
    std::vector<std::pair<OM::LogLevel, std::string>> m_log;
};

} // namespace settingstest
