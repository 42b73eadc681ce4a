// Update packages for the real helper's tests: a test update authority
// (the openssl CLI) whose certificates carry the build's issuer OU and the
// customization's developer identifier, its root as the prefix's update
// anchor, packages of payload folders signed under it, customization
// variants, listeners of the application that print the helper's events, and
// the update folder the helper works in.
#pragma once

#include "HelperCommandsFixture.h"

#include "platform/installer/tests/UpdatePki.h"

#include <sys/stat.h>

#include <filesystem>

namespace helpertest {

inline const char* kUpdate = "updateWithPkg:authorization:reply:";
inline const char* kInstalled = "opt/ombrix/update-test/installed.txt";

class HelperUpdateFixture : public HelperCommandsFixture {
protected:
    void SetUp() override
    {
        HelperCommandsFixture::SetUp();
        if (IsSkipped())
            return;
        ASSERT_EQ(::mkdir(m_root.file("pki").c_str(), 0700), 0);
        const std::string authority = OMTEST_UPDATE_ISSUER_OU;
        const std::string identifier = customization("UpdatePkgAppleId");
        ASSERT_TRUE(m_pki.ca("root", authority));
        ASSERT_TRUE(m_pki.issue("inter", "root", authority, "ca"));
        ASSERT_TRUE(m_pki.issue("leaf", "inter", identifier, "leaf"));
        // Trusted by the anchor, but issued by another authority's OU.
        ASSERT_TRUE(m_pki.issue("otherInter", "root", "Some Other Authority", "ca"));
        ASSERT_TRUE(m_pki.issue("otherLeaf", "otherInter", identifier, "leaf"));
        ASSERT_TRUE(m_pki.ca("stranger", authority));
        ASSERT_TRUE(m_pki.issue("strangerLeaf", "stranger", identifier, "leaf"));
        ASSERT_EQ(std::system(("mkdir -p '" + m_root.file("etc/ombrix") + "' && cp '" + m_pki.pem("root") + "' '"
                               + m_root.file("etc/ombrix/update-anchor.pem") + "'")
                                  .c_str()),
                  0);
        const std::string payload = m_root.file("payload/" + std::string(kInstalled));
        ASSERT_EQ(std::system(("mkdir -p \"$(dirname '" + payload + "')\"").c_str()), 0);
        ASSERT_TRUE(testsupport::writeFile(payload, "installed by the update\n"));
    }

    static std::string customization(const std::string& key)
    {
        return testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, key);
    }
    std::string package(const std::string& name, const std::string& signer, const std::vector<std::string>& chain)
    {
        const std::string path = m_root.file(name + ".pkg");
        EXPECT_TRUE(m_pki.package(path, m_root.file("payload"), signer, chain));
        return path;
    }
    // An Info.plist stating `version` as the application's bundle version.
    static std::string infoPlist(const std::string& version)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "\t<key>CFBundleVersion</key>\n\t<string>" + version + "</string>\n</dict>\n</plist>\n";
    }
    // A good package whose payload installs the application's Info.plist
    // of `version` (none when empty) besides the usual file.
    std::string versionedPackage(const std::string& name, const std::string& version)
    {
        const std::string payload = m_root.file("payload-" + name);
        const std::string plist = payload + "/opt/ombrix/Tavelo.app/Contents/Info.plist";
        EXPECT_EQ(std::system(("mkdir -p \"$(dirname '" + plist + "')\" && cp -a '" + m_root.file("payload/opt") + "' '"
                               + payload + "/'")
                                  .c_str()),
                  0);
        if (!version.empty()) {
            EXPECT_TRUE(testsupport::writeFile(plist, infoPlist(version)));
        }
        const std::string path = m_root.file(name + ".pkg");
        EXPECT_TRUE(m_pki.package(path, payload, "leaf", {"inter"}));
        return path;
    }
    std::string workingFolder() const
    {
        return m_root.file("var/lib/ombrix/" + customization("SupportFolder") + "/admin/update");
    }
    // A copy of the customization library whose text has `key` set to
    // `value`. The text keeps its length (a shorter one is padded with a key
    // nobody reads), since the library's section keeps its size.
    std::string customizationVariant(const std::string& key, const std::string& value)
    {
        const std::string dir = m_root.file("custom-" + key);
        const std::string library = OMTEST_CUSTOMIZATION_LIB;
        const std::string name = library.substr(library.rfind('/') + 1);
        const char* rewrite = R"(
import sys
source, key, value, out = sys.argv[1:5]
text = open(source).read()
lines = [key + "=" + value if line.startswith(key + "=") else line for line in text.split("\n")]
new = "\n".join(lines)
if len(new) < len(text):
    new += "\nUnusedPadding=" + "x" * max(0, len(text) - len(new) - 15)
if len(new) != len(text):
    sys.exit("the variant must keep the length of the text")
open(out, "w").write(new)
)";
        const std::string script = "set -e; mkdir -p '" + dir + "'; /usr/bin/python3 -c '" + std::string(rewrite)
                                   + "' '" OMTEST_CUSTOMIZATION_TEXT "' '" + key + "' '" + value + "' '" + dir
                                   + "/text'; openssl enc -aes-128-cbc -K " OMTEST_CUSTOMIZATION_KEY
                                     " -iv " OMTEST_CUSTOMIZATION_IV " -in '" + dir + "/text' -out '" + dir
                                   + "/section.bin'; objcopy --update-section __omvpnconfig='" + dir
                                   + "/section.bin' '" + library + "' '" + dir + "/" + name + "'";
        EXPECT_EQ(testsupport::run({"/bin/sh", "-c", script}).exitCode, 0);
        return dir;
    }
    // A listener of the application (its executable lies in the bundle)
    // that prints the events it gets and leaves `seconds` after registering.
    std::unique_ptr<testsupport::Child> listener(const std::string& name, int seconds,
                                                 const std::string& program = "")
    {
        auto child = std::make_unique<testsupport::Child>(
            std::vector<std::string>{program.empty() ? appClient() : program, "addListenerEndPoint:",
                                     "[\"listener\"]", "--events", std::to_string(seconds)},
            environment(), m_root.file(name + ".out"));
        // Registered once the helper connected to it: the update's event,
        // asked for next, goes to the listeners the helper knows by then.
        EXPECT_TRUE(child->waitForOutput("{\"listener\":\"connected\"}")) << child->output();
        return child;
    }
    // What the update folder holds: one folder per call still at work.
    std::vector<std::string> workingEntries() const
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(workingFolder(), error))
            names.push_back(entry.path().filename());
        return names;
    }

    updatetest::UpdatePki m_pki{OMTEST_UPDATE_PKI, m_root.file("pki")};
};

} // namespace helpertest
