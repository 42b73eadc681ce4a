// Shared by the tests that run omvpn-upstream as a real process: a temporary
// OMVPN_ROOT with the agent's settings, its framework's configuration and the
// product's group, the mock backend's analytics receiver on loopback, the
// agent started with a customization variant, and the test client's
// analytics mode, run as the product installs it (set-group-ID: the agent
// admits no other client, root's neither, and only root can make one). Every
// process is ended when the fixture goes, also when a test fails.
//
// The including target defines OMTEST_UPSTREAM, OMTEST_CLIENT,
// OMTEST_ANCHOR, OMTEST_SIGNER_CERT, OMTEST_SIGNER_KEY, OMTEST_VARIANTS and
// OMTEST_CUSTOMIZATION_TEXT.
#pragma once

#include "tests/provisioning/BackendProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ClientGroup.h"
#include "tests/support/CustomizationText.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace upstreamtest {

using testsupport::Child;
using testsupport::readFile;
using testsupport::waitUntil;
using namespace std::chrono_literals;

inline std::string customizationValue(const std::string& key)
{
    return testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, key);
}

inline size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// One call of the analytics mode: "--call" selector and its arguments.
inline std::vector<std::string> call(const std::string& selector, const nlohmann::json& args)
{
    return {"--call", selector, args.dump()};
}
inline std::vector<std::string> action(const std::string& id, const nlohmann::json& context,
                                       const nlohmann::json& errorData = nullptr,
                                       const std::string& appDataVersion = "", const nlohmann::json& appData = nullptr)
{
    return call("trackApplicationActionEvent:context:appDataVersion:appData:errorData:",
                {id, context, appDataVersion, appData, errorData});
}
inline std::vector<std::string> interaction(const std::string& viewId, const nlohmann::json& context)
{
    return call("trackUserInteractionOfType:viewId:context:appDataVersion:appData:errorData:",
                {"view", viewId, context, "", nullptr, nullptr});
}
inline std::vector<std::string> launch(const std::string& appDataVersion, const nlohmann::json& appData)
{
    return call("trackLaunchEvent:appDataVersion:appData:", {true, appDataVersion, appData});
}
inline std::vector<std::string> crash(const std::string& message, const std::string& stacktrace)
{
    return call("trackCrashEvent:stacktrace:", {message, stacktrace});
}

// The agent's upload framework's own configuration under the root prefix
// `root`: the receiver's CA, quick retries, and `extra`.
inline bool writeFrameworkConfig(const std::string& root, const std::string& caFile, const nlohmann::json& extra = {})
{
    nlohmann::json config = {{"CABundle", caFile}, {"RetryDelaySeconds", 1}, {"MaxRetryDelaySeconds", 2}};
    if (extra.is_object())
        config.update(extra);
    const std::filesystem::path folder =
        root + "/opt/ombrix/Tavelo.app/Contents/Frameworks/OMDataUpstream.framework/Resources";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (std::filesystem::path p = folder; p.string().size() > root.size(); p = p.parent_path())
        ::chmod(p.c_str(), 0755);
    return testsupport::writeFile((folder / "OMDataUpstream.json").string(), config.dump());
}

// The batches the receiver got, oldest first: each the list of its events.
inline std::vector<nlohmann::json> receivedBatches(const provisioningtest::MockBackend& receiver)
{
    std::vector<nlohmann::json> all;
    for (const auto& request : receiver.requests()) {
        if (request.value("path", "") != "/upstream/v2")
            continue;
        auto body = nlohmann::json::parse(request.value("body", ""), nullptr, false);
        if (body.is_object() && body.contains("batch"))
            all.push_back(body["batch"]);
    }
    return all;
}
// Every event the receiver got, in arrival order.
inline std::vector<nlohmann::json> receivedEvents(const provisioningtest::MockBackend& receiver)
{
    std::vector<nlohmann::json> all;
    for (const auto& batch : receivedBatches(receiver))
        for (const auto& event : batch)
            all.push_back(event);
    return all;
}

class UpstreamFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(m_root.path().c_str(), 0755);
        makeFolder(m_root.file("etc"));
        ASSERT_TRUE(testsupport::writeFile(m_root.file("etc/group"), "root:x:0:\n"
                                               + testsupport::clientGroupLine(customizationValue("config"))
                                               + "nogroup:x:65534:\n"));
        m_domain = customizationValue("BundleId");
        m_runtimeDir = "/run/user/" + std::to_string(::geteuid());
        m_env = {{"OMVPN_ROOT", m_root.path()},
                 {"XDG_CONFIG_HOME", "/home/test/config"},
                 {"XDG_DATA_HOME", "/home/test/data"},
                 {"XDG_RUNTIME_DIR", m_runtimeDir},
                 {"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR},
                 {"LANG", "C"}};
        ASSERT_TRUE(provisioningtest::MockBackend::makePki(m_root.file("pki")));
        // Debug and trace records kept: what the agent must never log is
        // looked for where the most is logged.
        makeFolder(m_root.file("etc/ombrix"));
        ASSERT_TRUE(testsupport::writeFile(m_root.file("etc/ombrix/oslog.conf"), "* debug\n"));
        writeFrameworkConfig({});
        m_settings = {{"LogLevel", {{"type", "integer"}, {"value", 6}}}};
        writeSettings();
    }

    static void makeFolder(const std::string& path)
    {
        for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
            ::mkdir(path.substr(0, slash).c_str(), 0755);
            if (slash == std::string::npos)
                break;
        }
    }

    void writeFrameworkConfig(const nlohmann::json& extra)
    {
        ASSERT_TRUE(upstreamtest::writeFrameworkConfig(m_root.path(), m_root.file("pki/ca.pem"), extra));
    }

    // The agent's settings: the product domain's file for any user, replaced
    // whole (as the store writes it) so the agent never reads half a file.
    void setSetting(const std::string& key, const std::string& type, const nlohmann::json& value)
    {
        m_settings[key] = {{"type", type}, {"value", value}};
        writeSettings();
    }
    void removeSetting(const std::string& key)
    {
        m_settings.erase(key);
        writeSettings();
    }
    void writeSettings()
    {
        const std::string folder = m_root.file("var/lib/ombrix/preferences");
        makeFolder(folder);
        const std::string path = folder + "/" + m_domain + ".json";
        ASSERT_TRUE(testsupport::writeFile(path + ".new", m_settings.dump()));
        ::chmod((path + ".new").c_str(), 0644);
        ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
    }

    void startReceiver(int port = 0)
    {
        std::vector<std::string> args{"--no-client-cert"};
        if (port > 0)
            args.insert(args.end(), {"--port", std::to_string(port)});
        m_receiver = std::make_unique<provisioningtest::MockBackend>(args, m_root.file("pki"));
        ASSERT_TRUE(m_receiver->running());
    }
    // Points the "DPUrl" setting at the receiver.
    void useReceiver() { setSetting("DPUrl", "string", "127.0.0.1:" + std::to_string(m_receiver->port())); }

    std::map<std::string, std::string> agentEnv(const std::string& variant) const
    {
        auto env = m_env;
        if (!variant.empty())
            env["LD_LIBRARY_PATH"] = std::string(OMTEST_VARIANTS) + "/" + variant + "/lib";
        return env;
    }

    // The user's run folder, where the agent publishes its name.
    std::string runFolder() const { return m_root.path() + m_runtimeDir + "/ombrix"; }
    std::string socketPath() const
    {
        return runFolder() + "/omvpn-upstream." + customizationValue("config") + ".sock";
    }
    std::string cacheFolder() const
    {
        const std::string support = ::geteuid() == 0 ? "/var/lib/ombrix" : "/home/test/data/ombrix";
        return m_root.path() + support + "/" + customizationValue("SupportFolder") + "/upstream";
    }
    std::string cacheFile() const { return cacheFolder() + "/DataPipeline.cache"; }

    // Starts the agent with a customization variant and waits for its socket.
    void startAgent(const std::string& variant = "admits")
    {
        // A socket file left by an agent of an earlier step is no sign of this one.
        ::unlink(socketPath().c_str());
        m_agent = std::make_unique<Child>(std::vector<std::string>{OMTEST_UPSTREAM}, agentEnv(variant),
                                          m_root.file("agent.out"));
        ASSERT_TRUE(waitUntil([&] { struct stat s; return ::stat(socketPath().c_str(), &s) == 0; }, 20s))
            << m_agent->output() << agentLog();
    }

    // Runs the test client (optionally another copy of it) in analytics mode
    // with the calls given; its output lines.
    std::string runClient(const std::vector<std::vector<std::string>>& calls, const std::vector<std::string>& extra = {},
                          const std::string& program = OMTEST_CLIENT)
    {
        std::vector<std::string> argv{testsupport::setGidCopy(program), "--analytics",
                                      "omvpn-upstream." + customizationValue("config")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        for (const auto& c : calls)
            argv.insert(argv.end(), c.begin(), c.end());
        testsupport::RunOptions options;
        options.env = m_env;
        options.timeout = 30s;
        const auto result = testsupport::run(argv, options);
        EXPECT_FALSE(result.timedOut);
        return result.out + result.err;
    }

    // Everything the agents logged: all subsystem files of the log folder
    // (root's agents log there) and of the users' log folders a test names.
    std::string agentLog() const
    {
        std::string text;
        std::vector<std::string> folders{m_root.file("var/log/ombrix")};
        folders.insert(folders.end(), m_userLogFolders.begin(), m_userLogFolders.end());
        for (const std::string& folder : folders)
            text += logsIn(folder);
        return text;
    }
    // The subsystem files of one log folder.
    static std::string logsIn(const std::string& folder)
    {
        std::string text;
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (dirent* entry = ::readdir(dir))
                if (entry->d_name[0] != '.')
                    text += readFile(folder + "/" + entry->d_name);
            ::closedir(dir);
        }
        return text;
    }
    bool waitForLog(const std::string& text, size_t count = 1, std::chrono::milliseconds limit = 20s) const
    {
        return waitUntil([&] { return countOf(agentLog(), text) >= count; }, limit);
    }

    std::vector<nlohmann::json> batches() const { return receivedBatches(*m_receiver); }
    std::vector<nlohmann::json> events() const { return receivedEvents(*m_receiver); }
    // The event whose context (or, for crashes, package message) carries `marker`.
    static const nlohmann::json* find(const std::vector<nlohmann::json>& events, const std::string& marker)
    {
        for (const auto& e : events) {
            if (!e.contains("event"))
                continue;
            const auto& inner = e["event"];
            if ((inner.contains("context") && inner["context"].is_object() && inner["context"].value("m", "") == marker)
                || (inner.contains("package") && inner["package"].value("message", nlohmann::json()) == marker))
                return &e;
        }
        return nullptr;
    }
    bool waitForEvent(const std::string& marker, std::chrono::milliseconds limit = 20s) const
    {
        return waitUntil([&] { return find(events(), marker) != nullptr; }, limit);
    }

    testsupport::TempDir m_root;
    std::string m_domain;
    std::string m_runtimeDir;
    std::map<std::string, std::string> m_env;
    nlohmann::json m_settings;
    std::unique_ptr<provisioningtest::MockBackend> m_receiver;
    std::unique_ptr<Child> m_agent;
    // Log folders of agents run as other users.
    std::vector<std::string> m_userLogFolders;
};

} // namespace upstreamtest
