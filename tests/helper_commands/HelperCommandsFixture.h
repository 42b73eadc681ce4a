// The real helper serving commands in a temporary root prefix: the prefix's
// accounts (the service user, "nobody" with a home folder and an
// administrator, "other", who is none, and the product's group), polkit
// deciding the helper's right (Debian's polkitd with the action the set-up
// installs, on the prefix's system bus), the application
// bundle whose executable is a signed copy of the test client, the console
// seat, and the client's replies read back as JSON.
#pragma once

#include "platform/authorization/PolkitActions.h"
#include "tests/helper_start/HelperProcessFixture.h"
#include "tests/support/CustomizationText.h"
#include "tests/support/PrivatePolkit.h"
#include "tests/support/TempRoot.h"

#include <nlohmann/json.hpp>

#include <sstream>

namespace helpertest {

// "nobody", an administrator (polkit's rules of the test give the
// administrators the helper's right without asking), the console user: the
// console seat names its user through the host's accounts, so the console
// user must be one the host knows too.
constexpr uid_t kAdminUid = 65534;
constexpr uid_t kPlainUid = 54323;          // "other", in no group of note
// Authorization data: its 32 bytes carry no authority of their own.
inline const std::string kAuthorization = "\"" + std::string(64, 'a') + "\"";

class HelperCommandsFixture : public HelperProcessFixture {
protected:
    void SetUp() override
    {
        HelperProcessFixture::SetUp();
        if (IsSkipped())
            return;
        const std::string service = serviceUserName();
        testsupport::writeFile(m_root.file("etc/passwd"),
                               "root:x:0:0:root:/root:/bin/sh\n" + service
                                   + ":x:54321:54321::/var/lib/omvpn:/usr/sbin/nologin\n"
                                     "nobody:x:65534:65534::" + home() + ":/bin/sh\n"
                                     "other:x:54323:54323::/nonexistent:/bin/sh\n");
        testsupport::writeFile(m_root.file("etc/group"),
                               "root:x:0:\n" + service + ":x:54321:\nnogroup:x:65534:\nother:x:54323:\nadmin:x:80:nobody\n"
                                   + testsupport::clientGroupLine(
                                       testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "config")));
        ASSERT_NO_FATAL_FAILURE(startPolkit());
        ASSERT_EQ(std::system(("mkdir -p '" + home() + "/Documents' '" + appPath() + "/Contents/MacOS' '"
                               + m_root.file("run/systemd/seats") + "' && chown -R 65534:65534 '" + home()
                               + "' && cp '" OMTEST_CLIENT "' '" + appClient() + "' && cp '" OMTEST_CLIENT ".sig' '"
                               + appClient() + ".sig'")
                                  .c_str()),
                  0);
    }

    // The helper's right as the set-up installs it, and polkitd: with no
    // agent to ask anyone, it grants the right to the administrators by the
    // test's rule and refuses it to everyone else.
    // The product's reverse domain, which names its polkit actions.
    static std::string domain() { return testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "BundleId"); }
    void startPolkit()
    {
        {
            testsupport::ScopedEnv prefix("OMVPN_ROOT", m_root.path());
            std::filesystem::create_directories(OM::PolkitActions::folder());
            std::string error;
            for (const char* right : {"gather-diagnostics", "migrate-identity", "set-up", "install-update"})
                ASSERT_TRUE(OM::PolkitActions::install({domain() + "." + right, "authenticate-admin", right}, error))
                    << error;
        }
        const std::string admins = testsupport::PrivatePolkit::adminGroupOfDefaultRule();
        m_polkit = std::make_unique<testsupport::PrivatePolkit>(
            std::vector<testsupport::PolkitUser>{}, m_root.file("usr/share/polkit-1/actions"),
            std::vector<std::string>{"nobody"},
            "polkit.addRule(function(action, subject) {\n"
            "    if (action.id.indexOf(\"" + domain() + ".\") == 0 && subject.isInGroup(\"" + admins + "\"))\n"
            "        return polkit.Result.YES;\n"
            "});\n");
        ASSERT_TRUE(m_polkit->ok()) << m_polkit->error();
        ASSERT_TRUE(m_polkit->start()) << m_polkit->log();
        std::filesystem::create_directories(m_root.file("run/dbus"));
        std::filesystem::create_symlink("/run/dbus/system_bus_socket", m_root.file("run/dbus/system_bus_socket"));
    }

    std::string home() const { return m_root.file("home/nobody"); }
    // The application's executable: the signed test client.
    std::string appClient() const { return appPath() + "/Contents/MacOS/Tavelo"; }
    void setConsoleUser(uid_t uid) const
    {
        testsupport::writeFile(m_root.file("run/systemd/seats/seat0"),
                               "IS_SEAT0=1\nACTIVE=c1\nACTIVE_UID=" + std::to_string(uid) + "\n");
    }

    // `logName`: the helper's log file (a build that is not the in-house
    // client names it after its config too).
    void start(const std::string& libraryPath = "", const std::string& service = "omvpn-service-helper",
               const std::string& logName = "OmVpn.log")
    {
        m_service = service;
        m_logName = logName;
        startHelper(libraryPath);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                struct stat info {};
                return ::stat(socketPath(service).c_str(), &info) == 0 && S_ISSOCK(info.st_mode)
                    && logged("Init with app path completed");
            },
            20s))
            << log();
    }
    std::string log() const { return testsupport::readFile(m_root.file("var/log/ombrix/" + m_logName)); }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }

    // The client's output lines as JSON.
    static std::vector<nlohmann::json> lines(const std::string& out)
    {
        std::vector<nlohmann::json> parsed;
        std::istringstream text(out);
        for (std::string line; std::getline(text, line);) {
            auto item = nlohmann::json::parse(line, nullptr, false);
            if (!item.is_discarded())
                parsed.push_back(item);
        }
        return parsed;
    }
    // The line about the nth call of `selector` (null when there is none).
    static nlohmann::json answer(const testsupport::RunResult& result, const std::string& selector, int nth = 0)
    {
        for (const auto& line : lines(result.out))
            if (line.is_object() && line.value("selector", "") == selector && nth-- == 0)
                return line;
        return nullptr;
    }
    static nlohmann::json reply(const testsupport::RunResult& result, const std::string& selector)
    {
        const auto line = answer(result, selector);
        return line.is_object() && line.contains("reply") ? line["reply"] : nlohmann::json();
    }
    // One call as `uid`: its reply, or {"error": message}. The call may wait
    // minutes for its answer: a set-up or an archive of the machine's state
    // takes seconds on a quiet machine and far longer on a loaded one.
    nlohmann::json call(uid_t uid, const std::string& selector, const std::string& args)
    {
        const auto result = runClient(uid, {"--service", m_service, "--call-limit", "120", selector, args},
                                      OMTEST_CLIENT, std::chrono::seconds(150));
        const auto line = answer(result, selector);
        if (line.is_object() && line.contains("reply"))
            return line["reply"];
        if (line.is_object() && line.contains("message"))
            return {{"error", line["message"]}};
        return {{"client", result.out + result.err}};
    }
    // Log lines added since `from` that hold `text`.
    size_t loggedSince(size_t from, const std::string& text) const
    {
        size_t count = 0;
        const std::string added = log().substr(std::min(from, log().size()));
        for (size_t at = added.find(text); at != std::string::npos; at = added.find(text, at + 1))
            ++count;
        return count;
    }

    std::unique_ptr<testsupport::PrivatePolkit> m_polkit;
    // The helper finds the system bus in the prefix; its programs, where
    // their environment names none.
    testsupport::ScopedEnv m_bus{"DBUS_SYSTEM_BUS_ADDRESS", testsupport::PrivatePolkit::busAddress()};
    std::string m_service = "omvpn-service-helper";
    std::string m_logName = "OmVpn.log";
    // The log line that holds `text` (empty when none).
    std::string logLine(const std::string& text) const
    {
        std::istringstream all(log());
        for (std::string line; std::getline(all, line);)
            if (line.find(text) != std::string::npos)
                return line;
        return {};
    }
};

} // namespace helpertest
