// The application's desktop entries and icons in a temporary root prefix:
// the entries pass Debian's desktop-file-validate and GLib's own parsers read
// the program and its arguments back from them (also from a path with every
// character the specification reserves); icons are copied byte for byte, a
// missing size left out; links where a file goes are replaced, not written
// through; removal takes exactly what was installed.
#include "platform/desktop/DesktopEntries.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

using OM::DesktopEntries;
namespace fs = std::filesystem;
using nlohmann::json;

// What GLib reads from an entry: its keys, and the Exec line as the
// arguments a desktop starts (string escapes undone by the key file parser,
// quoting by the shell-like parser, "%%" left for the field codes).
json readWithGlib(const std::string& path)
{
    // The layers come off in the order a desktop would remove them: get_string undoes the string
    // escapes, shell_parse_argv the quoting, and the final replace turns "%%" into "%". Splitting
    // before unescaping would read the backslashes wrongly.
    static const char* const script = R"(
import json, sys
import gi
gi.require_version("GLib", "2.0")
from gi.repository import GLib
keys = GLib.KeyFile()
keys.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
group = "Desktop Entry"
found = {name: keys.get_string(group, name) for name in keys.get_keys(group)[0]}
ok, argv = GLib.shell_parse_argv(found["Exec"])
found["argv"] = [a.replace("%%", "%") for a in argv]
print(json.dumps(found))
)";
    const auto ran = testsupport::run({"/usr/bin/python3", "-c", script, path});
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    // Exceptions are turned off, so bad output gives a discarded value instead of a throw; the
    // caller's is_object check then ends the test with the entry's text shown.
    return json::parse(ran.out, nullptr, false);
}

// Hands back the output as well as the exit code, since a mere warning need not make the exit code
// non-zero.
testsupport::RunResult validate(const std::string& path)
{
    return testsupport::run({"/usr/bin/desktop-file-validate", path});
}

// Gives each test a fresh root and an application that installs without error. The program file
// itself is not created: installation only writes its path into the entries.
class DesktopEntriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists("/usr/bin/desktop-file-validate")) << "desktop-file-utils is missing (scripts/setup)";
        m_app.id = "com.example.tavelo";
        m_app.name = "Tavelo";
        m_app.genericName = "VPN client";
        m_app.comment = "Protect your connection";
        m_app.program = m_root.file("opt/example/Tavelo.app/Contents/MacOS/Tavelo");
        m_app.autostartArguments = {"-m"};
        m_app.iconsFolder = m_root.file("opt/example/Tavelo.app/Contents/Resources/icons");
        m_app.iconFile = "tavelo";
        // Every size but 22.
        for (const int size : DesktopEntries::iconSizes()) {
            // The content differs by size, so an icon copied to the wrong size's folder would
            // show. It is not real PNG data, which does not matter because the bytes are copied
            // without being decoded.
            if (size != 22) {
                fs::create_directories(fs::path(icon(size)).parent_path());
                ASSERT_TRUE(testsupport::writeFile(icon(size), "png of " + std::to_string(size)));
            }
        }
    }
    // The source path of an icon, valid once SetUp has set iconsFolder. Its file name differs from
    // the id, so the tests also cover the renaming on installation.
    std::string icon(int size) const
    {
        const std::string dimensions = std::to_string(size) + "x" + std::to_string(size);
        return m_app.iconsFolder + "/" + dimensions + "/apps/tavelo.png";
    }
    // Looks at the link itself, so a dangling link still counts as present. A status that cannot
    // be read for another reason counts as present too, and cannot pass for a successful removal.
    static bool exists(const std::string& path)
    {
        std::error_code error;
        return fs::symlink_status(path, error).type() != fs::file_type::not_found;
    }

    testsupport::TempRoot m_root{"desktop-entries"};
    OM::DesktopApplication m_app;
};

TEST_F(DesktopEntriesTest, TheEntriesAreValidAndStartTheProgramAsGiven)
{
    struct Row {
        const char* name;
        std::string folder;
    };
    // The second folder also holds "%u", which a desktop would take for a field code if the "%"
    // were not doubled. Tab and line break are absent because entries refuse control characters.
    const Row rows[] = {
        {"a plain path", "opt/example/Tavelo.app/Contents/MacOS"},
        {"every reserved character", R"(opt/a b "q" 'q' \ > < ~ | & ; $ * ? # ( ) ` %u=)"},
    };
    // Both rows use the same id, so the second installation also shows that existing entries are
    // replaced.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_app.program = m_root.file(row.folder + "/Tavelo");
        std::string error;
        ASSERT_TRUE(DesktopEntries::install(m_app, error)) << error;
        for (const bool autostart : {false, true}) {
            SCOPED_TRACE(autostart ? "autostart" : "menu");
            const std::string path = autostart ? DesktopEntries::autostartEntryPath(m_app.id)
                                               : DesktopEntries::menuEntryPath(m_app.id);
            const auto checked = validate(path);
            EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err << testsupport::readFile(path);
            EXPECT_EQ(checked.out + checked.err, "") << "no warning either";
            const json read = readWithGlib(path);
            ASSERT_TRUE(read.is_object()) << testsupport::readFile(path);
            // Compares with the raw path, so a layer of escaping too many or too few fails here.
            // Only the autostart entry carries "-m".
            EXPECT_EQ(read["argv"], autostart ? json::array({m_app.program, "-m"}) : json::array({m_app.program}));
            // TryExec is a plain string and not a command line: it gets the string escapes but
            // neither quotes nor doubled "%".
            EXPECT_EQ(read["TryExec"], m_app.program);
            EXPECT_EQ(read["StartupWMClass"], "Tavelo");
            EXPECT_EQ(read["Icon"], m_app.id);
            EXPECT_EQ(read["Name"], "Tavelo");
            // The menu entry has no such key, so the default stands in for it.
            EXPECT_EQ(read.value("NoDisplay", "false"), autostart ? "true" : "false");
            struct stat info {};
            // Uses lstat because stat would follow a link and report the mode of its target.
            ASSERT_EQ(::lstat(path.c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            // The mask takes in the set-id and sticky bits, and the exact match also fails if the
            // umask had narrowed the mode.
            EXPECT_EQ(info.st_mode & 07777, 0644u);
        }
    }
    EXPECT_EQ(DesktopEntries::menuEntryPath(m_app.id), m_root.file("usr/share/applications/com.example.tavelo.desktop"));
    EXPECT_EQ(DesktopEntries::autostartEntryPath(m_app.id), m_root.file("etc/xdg/autostart/com.example.tavelo.desktop"));
}

// Plants a link and a neighbouring icon before installing, then checks both after installation and
// removal, so that writing through the link or clearing a shared folder would be noticed.
TEST_F(DesktopEntriesTest, IconsAreCopiedAndAllOfItGoesAgainLinksIncluded)
{
    // A link where the menu entry goes, and another file of the theme.
    const std::string outside = m_root.file("outside");
    ASSERT_TRUE(testsupport::writeFile(outside, "keep"));
    // The link can only be created in an existing folder, and install has not run yet to make it.
    fs::create_directories(m_root.file("usr/share/applications"));
    fs::create_symlink(outside, DesktopEntries::menuEntryPath(m_app.id));
    const std::string other = m_root.file("usr/share/icons/hicolor/48x48/apps/other.png");
    fs::create_directories(fs::path(other).parent_path());
    ASSERT_TRUE(testsupport::writeFile(other, "other"));

    std::string error;
    ASSERT_TRUE(DesktopEntries::install(m_app, error)) << error;
    // Were the entry written through the link, this file would now hold the entry's text.
    EXPECT_EQ(testsupport::readFile(outside), "keep");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(DesktopEntries::menuEntryPath(m_app.id))));
    for (const int size : DesktopEntries::iconSizes()) {
        SCOPED_TRACE(size);
        const std::string installed = DesktopEntries::iconPath(m_app.id, size);
        EXPECT_EQ(installed, m_root.file("usr/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size)
                                         + "/apps/com.example.tavelo.png"));
        // Size 22 has no source, so installation must succeed without it and must not leave an
        // empty file in its place.
        EXPECT_EQ(exists(installed), size != 22);
        if (size != 22) {
            EXPECT_EQ(testsupport::readFile(installed), "png of " + std::to_string(size));
        }
    }

    ASSERT_TRUE(DesktopEntries::remove(m_app.id, error)) << error;
    for (const std::string& path : {DesktopEntries::menuEntryPath(m_app.id), DesktopEntries::autostartEntryPath(m_app.id)})
        EXPECT_FALSE(exists(path)) << path;
    for (const int size : DesktopEntries::iconSizes())
        EXPECT_FALSE(exists(DesktopEntries::iconPath(m_app.id, size))) << size;
    // This icon shares the 48x48 folder with the installed one, so removal must go file by file.
    EXPECT_EQ(testsupport::readFile(other), "other");
    EXPECT_EQ(testsupport::readFile(outside), "keep");
    // Nothing left is no failure.
    EXPECT_TRUE(DesktopEntries::remove(m_app.id, error)) << error;
}

// Each row breaks one value of an otherwise valid application, so the refusal can be put down to
// that value.
TEST_F(DesktopEntriesTest, WhatAnEntryCannotHoldIsRefusedBeforeAnythingIsWritten)
{
    struct Row {
        const char* name;
        // A plain function pointer is enough, as the lambdas capture nothing.
        void (*change)(OM::DesktopApplication&);
    };
    // The line break in the name would otherwise add a second Exec line to the entry. The one in
    // the argument is found only while the autostart text is built, after the menu text has
    // passed, so it shows that install builds both before writing either.
    const Row rows[] = {
        {"an id that is a path", [](OM::DesktopApplication& a) { a.id = "../../etc/passwd"; }},
        {"an id with a space", [](OM::DesktopApplication& a) { a.id = "com.example app"; }},
        {"a relative program", [](OM::DesktopApplication& a) { a.program = "Tavelo"; }},
        {"a line break in the name", [](OM::DesktopApplication& a) { a.name = "Tavelo\nExec=/bin/sh"; }},
        {"a line break in an argument", [](OM::DesktopApplication& a) { a.autostartArguments = {"-m\n"}; }},
        {"no name", [](OM::DesktopApplication& a) { a.name.clear(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Works on a copy, so one row's change does not carry over to the next.
        OM::DesktopApplication app = m_app;
        row.change(app);
        std::string error;
        EXPECT_FALSE(DesktopEntries::install(app, error));
        EXPECT_NE(error, "");
        // The source icons lie below opt, so a usr or etc folder could only have come from the
        // installation.
        EXPECT_FALSE(exists(m_root.file("usr"))) << "nothing written";
        EXPECT_FALSE(exists(m_root.file("etc")));
    }
    std::string error;
    // Removal has to refuse such an id by itself, since it builds paths to delete from the id
    // alone.
    EXPECT_FALSE(DesktopEntries::remove("../x", error));
}

} // namespace
