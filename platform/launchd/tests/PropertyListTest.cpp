// The XML property-list codec against Python's plistlib, both ways, and the
// documents it must refuse; the job description read from a list.
#include "platform/launchd/LaunchJob.h"
#include "platform/launchd/PropertyList.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using OM::PlistValue;
using OM::PropertyList;
using Dictionary = PlistValue::Dictionary;
using Array = PlistValue::Array;

// Both directions are measured against this one value: the writing test expects Python to see it,
// the reading test expects to get it back. The two Python scripts spell out the same dictionary by
// hand, so an entry changed here must be changed in both scripts too.
const PlistValue& sample()
{
    // The entries are picked for what an encoder can get wrong: markup characters that need
    // escaping, text beyond ASCII, an integer past 32 bits (1 << 40 is 1099511627776), bytes that
    // are not text, and an empty array and dictionary inside a list. 2.5 is exact in binary, so
    // comparing it for equality is sound.
    static const PlistValue value(Dictionary{
        {"Text", "a < b & \"c\" > d"},
        {"Unicode", "Grüße, 東京"},
        {"Number", -42},
        {"Big", static_cast<int64_t>(1) << 40},
        {"Real", 2.5},
        {"Yes", true},
        {"No", false},
        {"Bytes", PlistValue::data({0, 1, 2, 250, 255})},
        {"List", Array{"one", 2, Array{}, Dictionary{}}},
        {"Nested", Dictionary{{"SuccessfulExit", false}}},
    });
    return value;
}

TEST(PropertyListTest, PythonReadsWhatWeWriteWithTheSameTypes)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("sample.plist");
    std::string error;
    ASSERT_TRUE(PropertyList::writeFile(path, sample(), error)) << error;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // No mode is passed to writeFile, so this pins its default: owner may write, all others may
    // read.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // Comparing dictionaries is not enough in Python, where True == 1 and 2.0 == 2 hold, so the
    // script also checks the types of a boolean, an integer and a real. A failed assert ends the
    // script before it prints "ok", and its traceback on stderr becomes the failure message.
    const auto python = testsupport::run({"/usr/bin/python3", "-c", R"(
import plistlib, sys
d = plistlib.load(open(sys.argv[1], 'rb'), fmt=plistlib.FMT_XML)
assert d == {"Text": 'a < b & "c" > d', "Unicode": "Grüße, 東京", "Number": -42, "Big": 1 << 40,
             "Real": 2.5, "Yes": True, "No": False, "Bytes": bytes([0, 1, 2, 250, 255]),
             "List": ["one", 2, [], {}], "Nested": {"SuccessfulExit": False}}, d
assert type(d["Yes"]) is bool and type(d["Number"]) is int and type(d["Real"]) is float
print("ok")
)",
                                          path});
    EXPECT_EQ(python.out, "ok\n") << python.err;
}

TEST(PropertyListTest, ReadsWhatPythonWrites)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("python.plist");
    const auto python = testsupport::run({"/usr/bin/python3", "-c", R"(
import plistlib, sys
d = {"Text": 'a < b & "c" > d', "Unicode": "Grüße, 東京", "Number": -42, "Big": 1 << 40, "Real": 2.5,
     "Yes": True, "No": False, "Bytes": bytes([0, 1, 2, 250, 255]), "List": ["one", 2, [], {}],
     "Nested": {"SuccessfulExit": False}}
plistlib.dump(d, open(sys.argv[1], 'wb'), fmt=plistlib.FMT_XML)
)",
                                          path});
    // Checked first, so that a script that failed is reported with Python's own error and not as a
    // file our reader could not handle.
    ASSERT_EQ(python.exitCode, 0) << python.err;
    PlistValue read;
    std::string error;
    ASSERT_TRUE(PropertyList::readFile(path, read, error)) << error;
    EXPECT_TRUE(read == sample()) << PropertyList::encode(read);
}

// Gives an empty text when times is zero or less.
std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

TEST(PropertyListTest, RefusesWhatIsNotAPropertyListOfOurs)
{
    const std::string head = "<?xml version=\"1.0\"?>\n";
    // Each text is meant to break one rule. The 70 nested arrays are closed properly, so their
    // depth is the reason to refuse them: the decoder's limit has to lie below 70 levels.
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"entity declaration", head + "<!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist><string>&a;</string></plist>"},
        {"other root element", head + "<html><string>x</string></html>"},
        {"unknown element", "<plist><dict><key>a</key><blob/></dict></plist>"},
        {"key without value", "<plist><dict><key>a</key></dict></plist>"},
        {"value without key", "<plist><dict><string>a</string></dict></plist>"},
        {"two values", "<plist><string>a</string><string>b</string></plist>"},
        {"text outside a value", "<plist><array>loose<string>a</string></array></plist>"},
        {"not an integer", "<plist><integer>12x</integer></plist>"},
        {"element inside a string", "<plist><string>a<string>b</string></string></plist>"},
        {"empty plist", "<plist></plist>"},
        {"unclosed", "<plist><dict>"},
        {"too deep", "<plist>" + repeat("<array>", 70) + repeat("</array>", 70) + "</plist>"},
    };
    for (const auto& row : rows) {
        // Value and error are new for each row, so a message left by an earlier row cannot make a
        // silent refusal pass.
        PlistValue value;
        std::string error;
        EXPECT_FALSE(PropertyList::decode(row.text, value, error)) << row.name;
        EXPECT_FALSE(error.empty()) << row.name;
    }
}

TEST(LaunchJobTest, ReadsTheKeysItHonoursAndRefusesWhatItCannotRun)
{
    using KeepAlive = OM::LaunchJob::KeepAlive;
    // For rows with ok false the last two columns are fillers and are not compared. Every accepted
    // KeepAlive form expects startsAtLoad true although those lists have no RunAtLoad: keeping a
    // job alive includes its first start.
    const struct {
        const char* name;
        Dictionary plist;
        bool ok;
        KeepAlive keepAlive;
        bool startsAtLoad;
    } rows[] = {
        {"program only", {{"Label", "a"}, {"Program", "/bin/true"}}, true, KeepAlive::Never, false},
        {"run at load", {{"Label", "a"}, {"ProgramArguments", Array{"/bin/true"}}, {"RunAtLoad", true}}, true,
         KeepAlive::Never, true},
        {"keep alive", {{"Label", "a"}, {"Program", "/bin/true"}, {"KeepAlive", true}}, true, KeepAlive::Always, true},
        {"after failure", {{"Label", "a"}, {"Program", "/bin/true"}, {"KeepAlive", Dictionary{{"SuccessfulExit", false}}}},
         true, KeepAlive::AfterFailure, true},
        {"after success", {{"Label", "a"}, {"Program", "/bin/true"}, {"KeepAlive", Dictionary{{"SuccessfulExit", true}}}},
         true, KeepAlive::AfterSuccess, true},
        {"no label", {{"Program", "/bin/true"}}, false, KeepAlive::Never, false},
        {"label with a slash", {{"Label", "a/b"}, {"Program", "/bin/true"}}, false, KeepAlive::Never, false},
        {"no program", {{"Label", "a"}}, false, KeepAlive::Never, false},
        {"relative program", {{"Label", "a"}, {"Program", "true"}}, false, KeepAlive::Never, false},
        {"label of the wrong type", {{"Label", 3}, {"Program", "/bin/true"}}, false, KeepAlive::Never, false},
        {"arguments that are not texts", {{"Label", "a"}, {"ProgramArguments", Array{"/bin/true", 1}}}, false,
         KeepAlive::Never, false},
        {"negative exit time-out", {{"Label", "a"}, {"Program", "/bin/true"}, {"ExitTimeOut", -1}}, false,
         KeepAlive::Never, false},
        {"relative watch path", {{"Label", "a"}, {"Program", "/bin/true"}, {"WatchPaths", Array{"x"}}}, false,
         KeepAlive::Never, false},
        {"unknown capability", {{"Label", "a"}, {"Program", "/bin/true"}, {"AmbientCapabilities", Array{"CAP_ALL"}}},
         false, KeepAlive::Never, false},
        {"capability that is not a text",
         {{"Label", "a"}, {"Program", "/bin/true"}, {"AmbientCapabilities", Array{19}}}, false, KeepAlive::Never,
         false},
    };
    for (const auto& row : rows) {
        OM::LaunchJob job;
        std::string error;
        EXPECT_EQ(OM::LaunchJob::fromPlist(PlistValue(row.plist), job, error), row.ok) << row.name << ": " << error;
        // A refused list promises nothing about the job it leaves behind, so its fields are not
        // looked at.
        if (!row.ok)
            continue;
        EXPECT_EQ(job.keepAlive, row.keepAlive) << row.name;
        EXPECT_EQ(job.startsAtLoad(), row.startsAtLoad) << row.name;
        EXPECT_EQ(job.program, "/bin/true") << row.name;
        // Program and arguments are both filled whichever key the list uses: Program alone also
        // becomes the single argument, and ProgramArguments alone also yields the program from its
        // first item.
        EXPECT_EQ(job.arguments, std::vector<std::string>{"/bin/true"}) << row.name;
        // None of the accepted rows sets ExitTimeOut, so 20 seconds is the default.
        EXPECT_EQ(job.exitTimeOutSeconds, 20) << row.name;
        EXPECT_TRUE(job.ambientCapabilities.empty()) << row.name;
    }
    // Names become the kernel's numbers, in the list's order.
    OM::LaunchJob job;
    std::string error;
    ASSERT_TRUE(OM::LaunchJob::fromPlist(
        PlistValue(Dictionary{{"Label", "a"},
                              {"Program", "/bin/true"},
                              {"AmbientCapabilities", Array{"CAP_SYS_PTRACE", "CAP_DAC_READ_SEARCH"}}}),
        job, error))
        << error;
    // CAP_SYS_PTRACE is 19 and CAP_DAC_READ_SEARCH is 2 on Linux. The larger number is named first
    // on purpose: a result sorted by number would be {2, 19} and fail.
    EXPECT_EQ(job.ambientCapabilities, (std::vector<int>{19, 2}));
}

} // namespace
