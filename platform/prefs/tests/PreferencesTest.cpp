// The preferences store against real files, real child processes and
// python3's json/base64 as the independent reader of the byte format.
#include "platform/prefs/PrefFileCodec.h"
#include "platform/prefs/Preferences.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace OM;

namespace {

const std::string kDomain = "com.example.prefs-test";

using testsupport::readFile;

// Returns what the command printed to standard output. The exit status is not looked at: a command
// that cannot start or that fails shows up as missing output, which the caller's comparison then
// reports.
std::string runCapture(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    ::pclose(pipe);
    return out;
}

// Gives the child's exit code, or 128 plus the signal number if a signal ended it, as shells do:
// SIGKILL is 9, so a killed child gives 137. A child still running after 10 seconds is killed and
// reaped so that none outlives the test.
int waitChild(pid_t pid)
{
    int status = 0;
    if (testsupport::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10)))
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // No exit code or signal result can be -1, so a timeout stays distinguishable.
    return -1;
}

// The members depend on their order: m_dir is taken from m_tmp, and both environment settings are
// built from m_dir.
class PreferencesTest : public ::testing::Test {
protected:
    // Pending changes and cached files are process globals shared by the tests of this binary, so
    // they are cleared on both sides of each test.
    void SetUp() override { Preferences::resetProcessState(); }
    void TearDown() override { Preferences::resetProcessState(); }

    // The any-user preferences under root/, the user's under config/.
    testsupport::TempDir m_tmp{"omvpn-prefs"};
    const std::string m_dir = m_tmp.path();
    testsupport::ScopedEnv m_rootEnv{"OMVPN_ROOT", m_dir + "/root"};
    testsupport::ScopedEnv m_configEnv{"XDG_CONFIG_HOME", m_dir + "/config"};
};

TEST_F(PreferencesTest, ScopesMapToTheirFoldersAndBadDomainsAreRefused)
{
    EXPECT_EQ(Preferences::domainPath(kDomain, PrefScope::AnyUser),
              m_dir + "/root/var/lib/ombrix/preferences/" + kDomain + ".json");
    // The absolute config folder is itself placed below the root: with a temporary folder /tmp/t
    // the file lies under /tmp/t/root/tmp/t/config.
    EXPECT_EQ(Preferences::domainPath(kDomain, PrefScope::CurrentUser),
              m_dir + "/root" + m_dir + "/config/ombrix/" + kDomain + ".json");
    // setValue returns nothing, so the refusal shows in synchronize, which fails because
    // domainPath gives an empty path.
    for (const std::string bad : {"", ".", "..", "../escape", "a/b"}) {
        EXPECT_EQ(Preferences::domainPath(bad, PrefScope::AnyUser), "") << bad;
        Preferences::setValue("k", PrefValue::string("v"), bad, PrefScope::AnyUser);
        EXPECT_FALSE(Preferences::synchronize(bad, PrefScope::AnyUser)) << bad;
    }
    // "../escape" would have landed here, one level above the preferences folder.
    EXPECT_FALSE(std::ifstream(m_dir + "/root/var/lib/ombrix/escape.json").good());
}

// Each type survives a write and a fresh read, and python3 reads the same
// typed values from the file.
TEST_F(PreferencesTest, EveryTypeRoundTripsThroughTheFile)
{
    // One value in both views: what the store must return and what python must print for it.
    struct Row {
        const char* key;
        PrefValue value;
        const char* python; // expected repr of (type, decoded value)
    };
    // Edge cases of each type. The smallest 32-bit number is written as -2147483647 - 1 because
    // the literal 2147483648 does not fit an int. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold, so a reader or writer going through floating point would give ...992. The list
    // keeps an empty middle element, and the byte values include a zero byte, bytes above 0x7f and
    // no bytes.
    const std::vector<Row> rows = {
        {"Text", PrefValue::string("h\xc3\xa9llo \"q\""), "('string', 'h\\xe9llo \"q\"')"},
        {"Int", PrefValue::integer(-2147483647 - 1), "('integer', -2147483648)"},
        {"Int64", PrefValue::integer64(9007199254740993LL), "('integer64', 9007199254740993)"},
        {"Flag", PrefValue::boolean(true), "('boolean', True)"},
        {"List", PrefValue::stringList({"a", "", "c"}), "('stringlist', ['a', '', 'c'])"},
        {"Bytes", PrefValue::bytes({0x00, 0xff, 0x10, 0x80}), "('bytes', b'\\x00\\xff\\x10\\x80')"},
        {"Bytes1", PrefValue::bytes({0x41}), "('bytes', b'A')"},
        {"Empty", PrefValue::bytes({}), "('bytes', b'')"},
    };
    for (const auto& row : rows)
        Preferences::setValue(row.key, row.value, kDomain, PrefScope::AnyUser);
    ASSERT_TRUE(Preferences::synchronize(kDomain, PrefScope::AnyUser));
    EXPECT_FALSE(Preferences::hasPendingChanges(kDomain, PrefScope::AnyUser));

    // Drops the in-process state so that the values below must come from the file's bytes.
    Preferences::resetProcessState();
    const std::string path = Preferences::domainPath(kDomain, PrefScope::AnyUser);
    const std::string scriptPath = m_dir + "/read.py";
    // The temporary stream is destroyed at the end of the statement, which flushes the script
    // before python runs it. ascii() escapes other characters, so the output does not depend on
    // the locale, and validate=True makes python reject characters outside the base64 alphabet.
    std::ofstream(scriptPath) << "import json, base64, sys\n"
                                 "e = json.load(open(sys.argv[1]))[sys.argv[2]]\n"
                                 "v = base64.b64decode(e['value'], validate=True) if e['type'] == 'bytes' else e['value']\n"
                                 "print(ascii((e['type'], v)))\n";
    for (const auto& row : rows) {
        auto value = Preferences::copyValue(row.key, kDomain, PrefScope::AnyUser);
        ASSERT_TRUE(value.has_value()) << row.key;
        EXPECT_EQ(*value, row.value) << row.key;
        const std::string out = runCapture("/usr/bin/python3 '" + scriptPath + "' '" + path + "' " + row.key);
        EXPECT_EQ(out, std::string(row.python) + "\n") << row.key;
    }
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The temporary file starts as 0600, so 0644 shows that the mode was set before the rename.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(PreferencesTest, ChangesAreSeenAtOnceInProcessAndOnDiskOnlyAfterSynchronize)
{
    Preferences::setValue("A", PrefValue::integer(1), kDomain, PrefScope::CurrentUser);
    // C is in both lists, so setMultiple stores it and then turns it into a removal.
    Preferences::setMultiple({{"B", PrefValue::integer(2)}, {"C", PrefValue::integer(3)}}, {"C"}, kDomain,
                             PrefScope::CurrentUser);
    EXPECT_EQ(Preferences::copyValue("A", kDomain, PrefScope::CurrentUser)->toInt32(), 1);
    EXPECT_FALSE(Preferences::copyValue("C", kDomain, PrefScope::CurrentUser).has_value()) << "set and removed";
    EXPECT_FALSE(Preferences::copyValue("A", kDomain, PrefScope::AnyUser).has_value()) << "scopes are separate";
    const std::string path = Preferences::domainPath(kDomain, PrefScope::CurrentUser);
    // Nothing has been synchronized yet, so the three values above were answered from memory
    // alone.
    EXPECT_FALSE(std::ifstream(path).good());

    ASSERT_TRUE(Preferences::synchronize(kDomain, PrefScope::CurrentUser));
    const std::string keys = runCapture("/usr/bin/python3 -c 'import json,sys;print(sorted(json.load(open(sys.argv[1]))))' '" + path + "'");
    // C is missing here as well: its pending removal was applied to a file that never had it.
    EXPECT_EQ(keys, "['A', 'B']\n");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a user's own settings are private";

    // The search list prefers the user's value over the any-user one.
    Preferences::setValue("A", PrefValue::integer(7), kDomain, PrefScope::AnyUser);
    // These two any-user values stay pending, which is enough for the search. A is found in the
    // user's file as 1, so the 7 is not reached; Z is absent there and falls through to 9.
    Preferences::setValue("Z", PrefValue::integer(9), kDomain, PrefScope::AnyUser);
    EXPECT_EQ(Preferences::copyAppValue("A", kDomain)->toInt32(), 1);
    EXPECT_EQ(Preferences::copyAppValue("Z", kDomain)->toInt32(), 9);
}

// Two processes writing different keys of one domain keep both: the merge
// happens under the lock against the newest file.
TEST_F(PreferencesTest, ConcurrentWritersInSeparateProcessesLoseNothing)
{
    // Each writer uses its own key names, w0_0 to w3_24, so 4 x 25 = 100 keys must remain. One
    // lost merge would make the count smaller.
    constexpr int kWriters = 4, kRounds = 25;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // fork copies the parent's maps, so the child starts from a clean state.
            Preferences::resetProcessState();
            for (int r = 0; r < kRounds; ++r) {
                Preferences::setValue("w" + std::to_string(w) + "_" + std::to_string(r), PrefValue::integer(r), kDomain,
                                      PrefScope::AnyUser);
                // Leaves through _exit so that the child does not run the destructors and exit
                // handlers of the test process it was copied from. The code 1 makes the parent's
                // check of waitChild fail.
                if (!Preferences::synchronize(kDomain, PrefScope::AnyUser))
                    ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children)
        EXPECT_EQ(waitChild(pid), 0);
    // The parent has no pending changes of its own, so this is purely what the children left in
    // the file.
    const auto all = Preferences::copyAll(kDomain, PrefScope::AnyUser);
    EXPECT_EQ(all.size(), size_t(kWriters * kRounds));
}

// A writer killed at random moments leaves the old or the new file, never a
// torn one: every generation is a complete, parseable set of equal values.
// The child reports its finished writes on a pipe, so every kill lands once
// it is writing, however slowly it starts on a loaded machine. Half the kills
// fall at a random point of a write cycle (timed from those reports), half
// as soon as a write's temporary file shows, so some surely land mid-write.
TEST_F(PreferencesTest, WriterKilledMidWriteLeavesOldOrNewFile)
{
    const std::string path = Preferences::domainPath(kDomain, PrefScope::AnyUser);
    const std::string directory = Preferences::directory(PrefScope::AnyUser);
    // Counts the temporary files in the folder. With the error_code overload, a folder that does
    // not exist yet counts as 0 instead of throwing.
    const auto temporaries = [&] {
        int count = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(directory, error))
            count += entry.path().filename().string().find(".tmp.") != std::string::npos;
        return count;
    };
    // A fixed seed repeats the same sequence of delay fractions in each run; the actual timing
    // still varies with the machine.
    std::mt19937 rng(12345);
    int randomKills = 0, killedMidWrite = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // Kill until several kills landed inside a write (bounded in count and time).
    for (int attempt = 0; attempt < 300 && (killedMidWrite < 3 || randomKills < 3)
                          && std::chrono::steady_clock::now() < deadline;
         ++attempt) {
        // The child sends one byte per reported write. Each side closes the end it does not use,
        // so the parent's read reports end of file if the child dies early instead of waiting out
        // the timeout.
        int report[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(report[0]);
            Preferences::resetProcessState();
            // Every generation stores its number in Gen and Tail and fills Blob with its low byte,
            // so mixed contents would show as a mismatch. The byte wraps: generation 257 fills
            // Blob with 1. The loop ends only by a kill or a failed step.
            for (int64_t gen = 1;; ++gen) {
                // Large values make each write long enough to be interrupted.
                Preferences::setMultiple({{"Gen", PrefValue::integer64(gen)},
                                          {"Blob", PrefValue::bytes(std::vector<uint8_t>(400000, uint8_t(gen)))},
                                          {"Tail", PrefValue::integer64(gen)}},
                                         {}, kDomain, PrefScope::AnyUser);
                if (!Preferences::synchronize(kDomain, PrefScope::AnyUser))
                    ::_exit(1);
                // The parent reads at most two reports, so later generations send none and the
                // pipe cannot fill up and block the writer.
                if (gen <= 2 && ::write(report[1], "w", 1) != 1)
                    ::_exit(1);
            }
        }
        ::close(report[1]);
        // Waits (bounded) for the child's next finished write.
        const auto nextWrite = [&] {
            pollfd p{report[0], POLLIN, 0};
            char c;
            // If the child has gone, poll still returns 1 for the hang-up, but read then gives 0
            // bytes and the result is false.
            return ::poll(&p, 1, 30000) == 1 && ::read(report[0], &c, 1) == 1;
        };
        // Waits (bounded) for a write under way: its temporary file is there.
        const auto writeUnderWay = [&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // Leftovers of an earlier kill cannot end this wait: the caller has already seen one
            // finished write of this child, and that synchronize removed them.
            while (temporaries() == 0) {
                if (std::chrono::steady_clock::now() >= until)
                    return false;
                // A temporary file exists only briefly, so the folder is checked at short
                // intervals to catch the write while it is still running.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            return true;
        };
        bool ready = nextWrite();
        // Even attempts measure the time from the first report to the second and then sleep a
        // random part of it. With a cycle of 20 ms and a draw of 250, the kill comes 20 x 250 /
        // 1000 = 5 ms later. Odd attempts go straight to waiting for a temporary file.
        if (ready && attempt % 2 == 0) {
            const auto firstAt = std::chrono::steady_clock::now();
            ready = nextWrite();
            const auto cycle = std::chrono::steady_clock::now() - firstAt;
            if (ready)
                std::this_thread::sleep_for(cycle * (rng() % 1000) / 1000);
            ++randomKills;
        } else if (ready) {
            ready = writeUnderWay();
        }
        ::kill(pid, SIGKILL);
        // The child is reaped before the assertions below, since a failing ASSERT returns from the
        // test at once.
        const int status = waitChild(pid);
        ::close(report[0]);
        ASSERT_TRUE(ready) << "the writer did not get to write (status " << status << ")";
        // 137 proves that the kill ended the writer; a failed synchronize would have shown as exit
        // code 1.
        ASSERT_EQ(status, 128 + SIGKILL);

        Preferences::resetProcessState();
        // A leftover temporary file belongs to this kill, because the child's first synchronize
        // cleared older ones. It shows that the write was cut off before its rename.
        if (temporaries() != 0)
            ++killedMidWrite;
        // A write has completed, so from here on the file is always there.
        ASSERT_TRUE(std::ifstream(path).good()) << "file gone after kill " << attempt;
        PrefFileCodec::ValueMap values;
        // Decodes the file directly instead of going through copyAll, where a malformed file would
        // only look like an empty domain.
        ASSERT_TRUE(PrefFileCodec::decode(readFile(path), values)) << "torn file after kill " << attempt;
        ASSERT_EQ(values.size(), 3u);
        // The size check above ensures the three keys are there, as operator[] would quietly add a
        // default value for a missing one.
        const int64_t gen = values["Gen"].toInt64();
        EXPECT_GE(gen, 1);
        EXPECT_EQ(values["Tail"].toInt64(), gen);
        const auto blob = values["Blob"].toBytes();
        ASSERT_EQ(blob.size(), 400000u);
        // First and last byte both match the generation, so the blob is not a blend of two writes
        // at its ends.
        EXPECT_EQ(blob.front(), uint8_t(gen));
        EXPECT_EQ(blob.back(), uint8_t(gen));
    }
    EXPECT_GT(randomKills, 0);
    EXPECT_GT(killedMidWrite, 0) << "no kill landed inside a write; the test proved nothing";
    // The next writer clears what the killed ones left behind.
    Preferences::setValue("After", PrefValue::boolean(true), kDomain, PrefScope::AnyUser);
    // Succeeds although the last lock holder was killed, because its lock ended with its
    // descriptor. The clean-up of old temporaries runs under the new lock.
    ASSERT_TRUE(Preferences::synchronize(kDomain, PrefScope::AnyUser));
    EXPECT_EQ(temporaries(), 0);
}

TEST_F(PreferencesTest, FailedSynchronizeKeepsChangesForTheNextTry)
{
    // A regular file where the folder should be: creating it fails, even for root.
    const std::string blocker = m_dir + "/blocked";
    // Builds the parent folder below the test root, since that is where the store looks for the
    // user's config folder.
    ASSERT_EQ(std::system(("mkdir -p '" + m_dir + "/root" + m_dir + "'").c_str()), 0);
    // mkdir on this path reports EEXIST, which makeDirectories accepts, but the next level below a
    // regular file fails with ENOTDIR. Permissions play no part, which is why root is stopped too.
    std::ofstream(m_dir + "/root" + blocker) << "x";
    ::setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
    Preferences::setValue("Kept", PrefValue::string("v"), kDomain, PrefScope::CurrentUser);
    EXPECT_FALSE(Preferences::synchronize(kDomain, PrefScope::CurrentUser));
    EXPECT_TRUE(Preferences::hasPendingChanges(kDomain, PrefScope::CurrentUser));
    // The value comes from the pending changes, so it is readable although its file could not be
    // written.
    EXPECT_EQ(Preferences::copyValue("Kept", kDomain, PrefScope::CurrentUser)->toString(), "v");

    ::setenv("XDG_CONFIG_HOME", (m_dir + "/config").c_str(), 1);
    // Pending changes are filed under domain and scope, not under a path, so the same change now
    // goes to the new folder.
    EXPECT_TRUE(Preferences::synchronize(kDomain, PrefScope::CurrentUser));
    Preferences::resetProcessState();
    EXPECT_EQ(Preferences::copyValue("Kept", kDomain, PrefScope::CurrentUser)->toString(), "v");
}

TEST_F(PreferencesTest, MalformedFileReadsEmptyAndIsKeptAsideOnWrite)
{
    const std::string path = Preferences::domainPath(kDomain, PrefScope::CurrentUser);
    // The rows are written straight to the file, without synchronize, so the folder has to be made
    // here.
    ASSERT_EQ(std::system(("mkdir -p '" + Preferences::directory(PrefScope::CurrentUser) + "'").c_str()), 0);
    struct Row {
        const char* name;
        const char* text;
        size_t validEntries;
    };
    // The first two texts are rejected as a whole. In the third, entries fail one by one: A holds
    // text for an integer, B is 2^32 and does not fit 32 bits, C is not base64 and D has an
    // unknown type. E alone is left, so the count is 1: a bad entry costs only itself.
    const Row rows[] = {
        {"truncated", "{\"A\": {\"type\": \"string\", \"val", 0},
        {"not an object", "[1,2]", 0},
        {"bad entries skipped", R"({"A":{"type":"integer","value":"7"},"B":{"type":"integer","value":4294967296},
            "C":{"type":"bytes","value":"!!"},"D":{"type":"nope","value":1},"E":{"type":"boolean","value":true}})", 1},
    };
    for (const auto& row : rows) {
        std::ofstream(path, std::ios::trunc) << row.text;
        Preferences::resetProcessState();
        EXPECT_EQ(Preferences::copyAll(kDomain, PrefScope::CurrentUser).size(), row.validEntries) << row.name;
    }
    // A write over a malformed file renames it first, so the damaged bytes must turn up unchanged
    // in the .invalid file while the new value goes into a fresh one.
    std::ofstream(path, std::ios::trunc) << "{broken";
    Preferences::resetProcessState();
    Preferences::setValue("New", PrefValue::boolean(true), kDomain, PrefScope::CurrentUser);
    ASSERT_TRUE(Preferences::synchronize(kDomain, PrefScope::CurrentUser));
    EXPECT_EQ(readFile(path + ".invalid"), "{broken");
    Preferences::resetProcessState();
    EXPECT_TRUE(Preferences::copyValue("New", kDomain, PrefScope::CurrentUser)->toBool());
}

TEST(PrefFileCodecTest, Base64MatchesPython)
{
    // Prefixes of 0 to 10 bytes cover each remainder modulo 3, and so each padding form: none, "="
    // and "==". The high values check that bytes are treated as unsigned.
    const std::vector<uint8_t> bytes = {0, 1, 2, 250, 251, 252, 253, 254, 255, 'x'};
    for (size_t n = 0; n <= bytes.size(); ++n) {
        const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + n);
        std::string hex;
        // Two hex digits and the closing NUL.
        char buf[3];
        for (uint8_t b : part) {
            std::snprintf(buf, sizeof buf, "%02x", b);
            hex += buf;
        }
        // The bytes are passed as hex because a command-line argument cannot carry a zero byte.
        // print adds a newline, which the comparison adds to the encoded text as well.
        const std::string expected = runCapture(
            "/usr/bin/python3 -c 'import base64,sys;print(base64.b64encode(bytes.fromhex(sys.argv[1])).decode())' '" + hex + "'");
        const std::string encoded = PrefFileCodec::base64Encode(part);
        EXPECT_EQ(encoded + "\n", expected) << n;
        std::vector<uint8_t> decoded;
        EXPECT_TRUE(PrefFileCodec::base64Decode(encoded, decoded));
        EXPECT_EQ(decoded, part);
    }
    std::vector<uint8_t> out;
    // In turn: a length that is not a multiple of four, data after padding, a single character
    // that carries only 6 bits and so no whole byte, a character outside the alphabet, and padding
    // at the front.
    for (const char* bad : {"A", "AB=C", "A===", "AAA*", "=AAA"})
        EXPECT_FALSE(PrefFileCodec::base64Decode(bad, out)) << bad;
}

} // namespace

namespace {

// Deleting a domain takes its file and this process's pending changes: no
// value of it is left, on disk or in the process, and the other scope and
// other domains keep theirs.
TEST_F(PreferencesTest, DeletedDomainLeavesNoValueAnywhere)
{
    // Sets up one value in the file, one only pending in memory, and one each in the other scope
    // and in another domain, so the deletion has both kinds to remove and two neighbours to spare.
    Preferences::setValue("Kept", PrefValue::integer(1), kDomain, PrefScope::AnyUser);
    ASSERT_TRUE(Preferences::synchronize(kDomain, PrefScope::AnyUser));
    Preferences::setValue("Pending", PrefValue::integer(2), kDomain, PrefScope::AnyUser);
    Preferences::setValue("Other", PrefValue::integer(3), kDomain, PrefScope::CurrentUser);
    ASSERT_TRUE(Preferences::synchronize(kDomain, PrefScope::CurrentUser));
    Preferences::setValue("Else", PrefValue::integer(4), "com.example.other", PrefScope::AnyUser);
    ASSERT_TRUE(Preferences::synchronize("com.example.other", PrefScope::AnyUser));

    EXPECT_TRUE(Preferences::deleteDomain(kDomain, PrefScope::AnyUser));
    EXPECT_FALSE(std::ifstream(Preferences::domainPath(kDomain, PrefScope::AnyUser)).good());
    EXPECT_FALSE(Preferences::hasPendingChanges(kDomain, PrefScope::AnyUser));
    // copyAll merges the file with the pending changes, so an empty result covers both places.
    EXPECT_TRUE(Preferences::copyAll(kDomain, PrefScope::AnyUser).empty());
    // Nothing is pending any more, so this returns true without writing; a change that had
    // survived the deletion would recreate the file here.
    EXPECT_TRUE(Preferences::synchronize(kDomain, PrefScope::AnyUser));
    EXPECT_FALSE(std::ifstream(Preferences::domainPath(kDomain, PrefScope::AnyUser)).good()) << "nothing comes back";
    EXPECT_EQ(Preferences::copyValue("Other", kDomain, PrefScope::CurrentUser)->toInt32(), 3);
    EXPECT_EQ(Preferences::copyValue("Else", "com.example.other", PrefScope::AnyUser)->toInt32(), 4);

    // A domain without a file is deleted already; a bad name is refused.
    EXPECT_TRUE(Preferences::deleteDomain(kDomain, PrefScope::AnyUser));
    // The refused name gives an empty path, so the call returns before it touches any state or
    // file.
    EXPECT_FALSE(Preferences::deleteDomain("../escape", PrefScope::AnyUser));
}

} // namespace
