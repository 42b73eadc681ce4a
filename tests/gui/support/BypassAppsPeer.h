// The engine of this system offers no bypass of the tunnel; the SDK test peer
// plays an engine that does, in place of the real engine: it announces two
// bypass applications (a program by path, and a packaged application whose
// publisher the user's settings remember) and prints every request it is
// sent. Layered over a GUI probe fixture:
//   class MyTest : public guiprobe::WithBypassAppsPeer<MyFixture> {};
//
// The including target defines OMTEST_PEER (the SDK test peer) besides what
// GuiEngineFixture asks for.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/EngineProcessFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace guiprobe {

template <class Fixture>
class WithBypassAppsPeer : public Fixture {
protected:
    using json = nlohmann::json;
    static constexpr const char* kPlayer = "com.example.player";

    void startEngineProcess() override
    {
        using namespace std::chrono_literals;
        std::error_code error;
        std::filesystem::create_directories(this->m_root.file("apps"), error);
        std::filesystem::create_directories(std::filesystem::path(settingsFile()).parent_path(), error);
        ASSERT_TRUE(testsupport::writeFile(oldTool(), "x"));
        // A program as the file browser offers it here: no extension, its
        // user may run it.
        ASSERT_TRUE(testsupport::writeFile(newTool(), "#!/bin/sh\n"));
        ASSERT_EQ(::chmod(newTool().c_str(), 0755), 0);
        // The user's settings as the application writes them (QSettings'
        // INI form in the user's configuration folder).
        ASSERT_TRUE(testsupport::writeFile(settingsFile(), std::string("[bypassContainerApps]\n") + "name_" + kPlayer
                                                               + "=Player\npub_" + kPlayer + "=Example Ltd\n"));
        const json status = {{"current_service_status",
                               {{"state", 4002},
                                {"tracking_protection_enabled", false},
                                {"browsing_protection_enabled", false},
                                {"tracking_protection_https_mode", 0},
                                {"browsing_protection_https_mode", 0},
                                {"bytes_transferred", 0},
                                {"protection_statistics", {{"harmful_sites", 0}, {"tracking_attempts", 0}}},
                                {"current_vpn_protocol", 0},
                                {"supported_vpn_protocols", json::array()},
                                {"killswitch_enabled", false},
                                {"bypass_supported", true},
                                {"bypass_apps", {"t1_" + oldTool(), std::string("t2_") + kPlayer}},
                                {"lowered_protection_enabled", false},
                                {"automatic_site_selection_enabled", false},
                                {"connect_at_startup_enabled", false},
                                {"reboot_required", false}}}};
        ASSERT_TRUE(testsupport::writeFile(this->m_root.file("status.json"), status.dump()));
        ASSERT_NO_FATAL_FAILURE(this->giveRootToServiceUser());
        std::vector<std::string> argv = this->m_wrapper;
        const auto peer = testsupport::asUser(Fixture::kServiceUid, {OMTEST_PEER, "engine", OMTEST_SERVICE_NAME, "yes",
                                                                     "400", this->m_root.file("status.json")});
        argv.insert(argv.end(), peer.begin(), peer.end());
        this->m_engine = std::make_unique<testsupport::Child>(argv, this->m_env, this->m_root.file("peer.out"));
        ASSERT_TRUE(this->m_engine->waitForOutput("ready", 20s)) << this->m_engine->output();
    }
    std::string oldTool() const { return this->m_root.file("apps/Old.exe"); }
    std::string newTool() const { return this->m_root.file("apps/My Tool"); }
    std::string settingsFile() const
    {
        std::string company = testsupport::customizationValue("SdkCompanyName");
        std::string product = testsupport::customizationValue("SdkProductName");
        return this->m_root.file("config/" + (company.empty() ? "Ombrix" : company) + "/"
                                 + (product.empty() ? "Tavelo" : product) + ".conf");
    }
    // The bypass lists the peer was sent, in order.
    std::vector<json> sentLists() const
    {
        std::vector<json> lists;
        std::istringstream lines(this->m_engine->output());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("text ", 0) != 0)
                continue;
            const json request = json::parse(line.substr(5), nullptr, false);
            if (request.is_object() && request.contains("set_bypass_apps"))
                lists.push_back(request["set_bypass_apps"].value("bypass_apps", json()));
        }
        return lists;
    }
};

} // namespace guiprobe
