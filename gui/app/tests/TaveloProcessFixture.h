// Tavelo as a real process: the test program composed like the product,
// placed in an application bundle inside a temporary root prefix (its
// Frameworks, PlugIns and Resources those of the build's bundle), run on an
// X server of the test's own. Every process and folder goes with the
// fixture, also when a test fails.
//
// The including target defines OMTEST_APP (the test program), OMTEST_BUNDLE
// (the build's bundle), OMTEST_CUSTOMIZATION_TEXT and OMTEST_ANCHOR.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/CustomizationText.h"
#include "tests/support/PreferencesSeed.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tavelotest {

namespace fs = std::filesystem;

// What a process reports: its output and the GUI's log.
inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The program in its bundle below a root prefix, and what it logs there.
struct TaveloBundle {
    // The application bundle in `root`: the program (with its signature)
    // copied (a link would make the build's folder its own), the rest of the
    // build's bundle linked.
    static void make(const std::string& root, const std::string& app = OMTEST_APP)
    {
        const fs::path contents = fs::path(root) / "opt/ombrix/Tavelo.app/Contents";
        std::error_code error;
        fs::create_directories(contents / "MacOS", error);
        ASSERT_FALSE(error) << error.message();
        const fs::path program = contents / "MacOS/Tavelo";
        fs::copy_file(app, program, fs::copy_options::overwrite_existing, error);
        ASSERT_FALSE(error) << error.message();
        fs::copy_file(app + ".sig", program.string() + ".sig", fs::copy_options::overwrite_existing, error);
        ASSERT_FALSE(error) << error.message();
        for (const char* folder : {"Frameworks", "PlugIns", "Resources"}) {
            fs::create_directory_symlink(fs::path(OMTEST_BUNDLE) / "Contents" / folder, contents / folder, error);
            ASSERT_FALSE(error) << folder << ": " << error.message();
        }
        fs::copy_file(fs::path(OMTEST_BUNDLE) / "Contents/Info.plist", contents / "Info.plist",
                      fs::copy_options::overwrite_existing, error);
        ASSERT_FALSE(error) << error.message();
    }

    static std::string programIn(const std::string& root) { return root + "/opt/ombrix/Tavelo.app/Contents/MacOS/Tavelo"; }
    static std::string logTextUnder(const std::string& root)
    {
        std::string text;
        std::error_code error;
        const fs::path folder = fs::path(root) / "var/log";
        for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error))
            if (it->is_regular_file())
                text += testsupport::readFile(it->path().string());
        return text;
    }
};

// -1 from the start-up, as the shell sees it.
inline constexpr int kStartFailed = 255;

class TaveloProcessFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_display.running()) << m_display.output();
        ASSERT_NO_FATAL_FAILURE(TaveloBundle::make(m_root.path()));
        const std::string runtime = m_root.file("runtime");
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        m_env = m_display.env();
        m_env.insert({{"OMVPN_ROOT", m_root.path()},
                      {"XDG_CONFIG_HOME", m_root.file("config")},
                      {"XDG_DATA_HOME", m_root.file("data")},
                      // The runtime folder is taken below the prefix.
                      {"XDG_RUNTIME_DIR", "/runtime"},
                      {"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR}});
        testsupport::sessionBusNotLaunched(m_env, m_root.file("no-session-bus"));
    }

    static std::string customizationValue(const std::string& key)
    {
        return testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, key);
    }

    std::string program() const { return TaveloBundle::programIn(m_root.path()); }

    // A setting of the store for any user, as the engine leaves it.
    void seed(const std::string& key, const std::string& type, const nlohmann::json& value)
    {
        ASSERT_TRUE(testsupport::seedPreferenceIfAbsent(m_root.file("var/lib/ombrix/preferences"),
                                                        customizationValue("BundleId"), key, type, value));
    }

    std::unique_ptr<testsupport::Child> launch(const std::vector<std::string>& arguments,
                                               const std::map<std::string, std::string>& extra,
                                               const std::string& outName)
    {
        std::vector<std::string> argv{program()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::map<std::string, std::string> env = m_env;
        for (const auto& [name, value] : extra)
            env[name] = value;
        return std::make_unique<testsupport::Child>(argv, env, m_root.file(outName));
    }

    // Every log file the GUI (and the programs beside it) wrote below the prefix.
    std::string logText() const { return TaveloBundle::logTextUnder(m_root.path()); }

    // First: every process the test starts shares the display's IPC
    // namespace, so the GUIs' instance locks meet no other test's.
    testsupport::PrivateDisplay m_display;
    testsupport::TempDir m_root{"omvpn-tavelo"};
    std::map<std::string, std::string> m_env;
};

} // namespace tavelotest
