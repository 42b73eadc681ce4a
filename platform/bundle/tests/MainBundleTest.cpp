// Which executables lie in an application bundle, and reading its
// information dictionary.
#include "platform/bundle/MainBundle.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Rows with a null bundle each break one part of the layout: the MacOS folder, the .app ending, a
// name before it, or an absolute path. The second row passes because ".." is resolved before the
// folders are compared.
TEST(MainBundle, BundleOfExecutable)
{
    struct Row {
        const char* executable;
        const char* bundle; // null: none
    };
    const Row rows[] = {
        {"/opt/ombrix/Tavelo.app/Contents/MacOS/Tavelo", "/opt/ombrix/Tavelo.app"},
        {"/opt/ombrix/Tavelo.app/Contents/MacOS/../MacOS/Tavelo", "/opt/ombrix/Tavelo.app"},
        {"/opt/ombrix/Tavelo.app/Contents/Helpers/Tavelo", nullptr},
        {"/opt/ombrix/Tavelo/Contents/MacOS/Tavelo", nullptr},
        {"/opt/ombrix/.app/Contents/MacOS/Tavelo", nullptr},
        {"Tavelo.app/Contents/MacOS/Tavelo", nullptr},
        {"/usr/bin/tavelo", nullptr},
        {"", nullptr},
    };
    for (const Row& row : rows) {
        // A value no row expects, so a refusal that wrote to the output would show.
        std::string bundle = "unchanged";
        EXPECT_EQ(OM::MainBundle::bundleOfExecutable(row.executable, bundle), row.bundle != nullptr) << row.executable;
        EXPECT_EQ(bundle, row.bundle ? row.bundle : "unchanged") << row.executable;
    }
}

TEST(MainBundle, ReadsTheInformationDictionary)
{
    testsupport::TempDir dir("omvpn-bundle");
    dir.makeDirs("X.app/Contents");
    const std::string bundle = dir.file("X.app");
    OM::PlistValue info;
    std::string error;
    // The folders exist but Info.plist does not yet.
    EXPECT_FALSE(OM::MainBundle::readInfoDictionary(bundle, info, error));

    // A valid property list whose root is an array, so reading succeeds and only the check of the
    // root's type can refuse it.
    testsupport::writeFile(bundle + "/Contents/Info.plist",
                           "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
    EXPECT_FALSE(OM::MainBundle::readInfoDictionary(bundle, info, error));
    EXPECT_EQ(error, "Info.plist does not hold a dictionary");

    testsupport::writeFile(bundle + "/Contents/Info.plist",
                           "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleVersion</key>"
                           "<string>1.2</string></dict></plist>");
    ASSERT_TRUE(OM::MainBundle::readInfoDictionary(bundle, info, error)) << error;
    // Asserted first, because the next line follows the pointer.
    ASSERT_NE(info.find("CFBundleVersion"), nullptr);
    EXPECT_EQ(info.find("CFBundleVersion")->asString(), "1.2");
}

TEST(MainBundle, TestProgramIsInNoBundle)
{
    // Uses the test program's real path, so this holds as long as it is not built into a bundle's
    // MacOS folder.
    std::string bundle;
    EXPECT_FALSE(OM::MainBundle::locate(bundle));
}

} // namespace
