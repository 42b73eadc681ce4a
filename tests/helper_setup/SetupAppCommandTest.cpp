// The application set-up through the helper tool's own command on the
// product as an installation leaves it: the set-up passes (the engine is
// judged by the requirement every client of the helper meets), gives each
// file of the bundle its own mode whatever mode it came with, and puts the
// application where a Linux desktop looks for it, with polkit's action of
// the diagnostics right beside; the forced removal takes all of that away.
#include "InstalledSetupFixture.h"

#include "tests/netns/NetNamespace.h"
#include "tests/support/CustomizationText.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace setuptest {
namespace {

namespace fs = std::filesystem;

class SetupAppCommandTest : public InstalledSetupFixture {};

// A file the kernel runs: an ELF image, or a script naming its interpreter.
bool isProgram(const std::string& path)
{
    char head[4] = {};
    std::ifstream in(path, std::ios::binary);
    in.read(head, sizeof head);
    return (in.gcount() == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0)
        || (in.gcount() >= 2 && head[0] == '#' && head[1] == '!');
}

TEST_F(SetupAppCommandTest, SetsTheApplicationUpWithItsOwnModesAndTheRemovalTakesItAway)
{
    const std::string program = bundle() + "/Contents/MacOS/Tavelo";
    const std::string library = bundle() + "/Contents/Frameworks/libOmVpnSDK.so";
    // Modes as an unpacked download may leave them: programs without their
    // bits for others, data with every bit.
    const std::pair<std::string, mode_t> unpacked[] = {
        {program, 0700},           {program + ".sig", 0777}, {bundle() + "/Contents/Info.plist", 0666},
        {library, 0600},           {library + ".sig", 0755}, {bundle() + "/Contents/Resources", 0700},
    };
    for (const auto& [path, mode] : unpacked)
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;

    // The single action of earlier versions, named after the helper tool.
    const std::string legacyAction = file("usr/share/polkit-1/actions/omvpn-service-helper.policy");
    fs::create_directories(file("usr/share/polkit-1/actions"));
    ASSERT_TRUE(testsupport::writeFile(legacyAction, "<policyconfig/>\n"));

    const auto ran = runTool({"--setup-app"});
    ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err << log();
    EXPECT_EQ(log().find("Signature not allowed"), std::string::npos) << log();

    // Every folder 0755, every program 0755 (Tavelo set-group-ID to the
    // product's group), every other file 0644; all root's.
    const struct stat tavelo = statOf(program);
    EXPECT_EQ(tavelo.st_mode & 07777, 02755u);
    EXPECT_EQ(tavelo.st_uid, 0u);
    EXPECT_NE(tavelo.st_gid, 0u) << "the product's group";
    size_t programs = 0;
    size_t data = 0;
    std::string wrong;
    for (const auto& entry : fs::recursive_directory_iterator(bundle())) {
        const std::string path = entry.path().string();
        const struct stat info = statOf(path);
        if (S_ISLNK(info.st_mode) || path == program)
            continue;
        mode_t expected = 0755;
        if (S_ISREG(info.st_mode))
            expected = isProgram(path) ? 0755 : 0644;
        programs += S_ISREG(info.st_mode) && expected == 0755;
        data += expected == 0644;
        if ((info.st_mode & 07777) != expected || info.st_uid != 0) {
            std::ostringstream line;
            line << path.substr(bundle().size()) << " uid " << info.st_uid << " mode " << std::oct
                 << (info.st_mode & 07777) << "\n";
            wrong += line.str();
        }
    }
    EXPECT_EQ(wrong, "") << "files with another owner or mode";
    EXPECT_EQ(statOf(bundle()).st_mode & 07777, 0755u);
    EXPECT_GT(programs, 0u) << "the libraries and plugins the bundle carries";
    EXPECT_GT(data, 0u) << "signatures, pictures, translations";

    // The desktop's entries and the icons, valid for Debian's checker.
    const std::string id = testsupport::customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, "BundleId");
    const std::string menu = file("usr/share/applications/" + id + ".desktop");
    const std::string autostart = file("etc/xdg/autostart/" + id + ".desktop");
    std::vector<std::string> installed = {menu, autostart};
    for (const char* size : {"16", "22", "24", "32", "48", "64", "128", "256"})
        installed.push_back(file(std::string("usr/share/icons/hicolor/") + size + "x" + size + "/apps/" + id + ".png"));
    // polkit's actions by its convention: the product's reverse domain, one
    // action per right; the earlier one is gone.
    std::vector<std::string> actions;
    for (const char* right : {"gather-diagnostics", "migrate-identity", "set-up", "install-update"})
        actions.push_back(file("usr/share/polkit-1/actions/" + id + "." + right + ".policy"));
    installed.insert(installed.end(), actions.begin(), actions.end());
    EXPECT_FALSE(fs::exists(fs::symlink_status(legacyAction)));
    size_t actionFiles = 0;
    for (const auto& entry : fs::directory_iterator(file("usr/share/polkit-1/actions"))) {
        (void)entry;
        ++actionFiles;
    }
    EXPECT_EQ(actionFiles, actions.size());
    for (const std::string& path : installed) {
        SCOPED_TRACE(path);
        const struct stat info = statOf(path);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_mode & 07777, 0644u);
    }
    for (const std::string& entry : {menu, autostart}) {
        const auto checked = testsupport::run({"/usr/bin/desktop-file-validate", entry});
        EXPECT_EQ(checked.exitCode, 0) << entry << "\n" << checked.out << checked.err;
        EXPECT_NE(testsupport::readFile(entry).find("\nExec=" + program), std::string::npos)
            << testsupport::readFile(entry);
    }
    for (const std::string& action : actions) {
        const std::string text = testsupport::readFile(action);
        const std::string name = action.substr(action.rfind('/') + 1);
        EXPECT_NE(text.find("<action id=\"" + name.substr(0, name.size() - 7) + "\">"), std::string::npos) << text;
        EXPECT_NE(text.find("<allow_any>auth_admin_keep</allow_any>"), std::string::npos) << text;
    }

    testsupport::NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    const auto removed = runTool({"--uninstall-app"}, ns.name());
    EXPECT_EQ(removed.exitCode, 0) << removed.out << removed.err << log();
    for (const std::string& path : installed) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    }
    EXPECT_FALSE(fs::exists(bundle()));
}

} // namespace
} // namespace setuptest
