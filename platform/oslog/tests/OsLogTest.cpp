#include "platform/oslog/LogFileRotation.h"
#include "platform/oslog/OsLog.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using OM::OsLog;
using OM::OsLogConfig;
using OM::OsLogType;

// A temporary root with the log folder, the configuration and (optionally)
// a syslog socket of the test's own; removed again afterwards.
class LogRoot {
public:
    LogRoot()
    {
        m_dir.makeDirs("etc/ombrix");
        m_dir.makeDirs("dev");
        locations = {m_dir.file("var/log/ombrix"), m_dir.file("etc/ombrix/oslog.conf"), m_dir.file("dev/log")};
    }
    void writeConfig(const std::string& text) const
    {
        // Replace the file so that the inode changes even within one tick of
        // the file-system clock.
        const std::string temp = locations.configPath + ".new";
        std::ofstream(temp) << text;
        fs::rename(temp, locations.configPath);
    }
    OM::OsLogLocations locations;

private:
    testsupport::TempDir m_dir{"oslogtest"};
};

std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

TEST(OsLogConfig, MostSpecificSelectorDecides)
{
    struct Row {
        const char* name;
        const char* config;
        bool info, debug;
    };
    const std::vector<Row> rows = {
        {"no rules: info kept, debug not", "", true, false},
        {"global default mode", "* default", false, false},
        {"subsystem overrides global", "* default\nOmVpn.prod debug", true, true},
        {"category overrides subsystem", "OmVpn.prod debug\nOmVpn.prod:service default", false, false},
        {"other category does not match", "OmVpn.prod:cmd default", true, false},
        {"comments and blank lines", "# all quiet\n\n* default # trailing", false, false},
        {"bad lines ignored", "* loud\nOmVpn.prod\n* debug extra", true, false},
    };
    for (const auto& row : rows) {
        const OsLogConfig config = OsLogConfig::parse(row.config);
        EXPECT_TRUE(config.isEnabled(OsLogType::Fault, "OmVpn.prod", "service")) << row.name;
        EXPECT_TRUE(config.isEnabled(OsLogType::Error, "OmVpn.prod", "service")) << row.name;
        EXPECT_EQ(config.isEnabled(OsLogType::Info, "OmVpn.prod", "service"), row.info) << row.name;
        EXPECT_EQ(config.isEnabled(OsLogType::Debug, "OmVpn.prod", "service"), row.debug) << row.name;
    }
}

TEST(OsLog, WritesEnabledEntriesToTheSubsystemFile)
{
    LogRoot root;
    root.writeConfig("* info\n");
    auto log = OsLog::create("OmVpn.prod", "service", root.locations);
    EXPECT_EQ(log->filePath(), root.locations.logDir + "/OmVpn.prod.log");

    log->write(OsLogType::Fault, "f 100%s");
    log->write(OsLogType::Error, "e");
    log->write(OsLogType::Info, "i");
    log->write(OsLogType::Debug, "d");
    const auto lines = readLines(log->filePath());
    ASSERT_EQ(lines.size(), 3u);
    const std::string process = " " + std::to_string(::getpid()) + ":";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Fault", "f 100%s"}, {"Error", "e"}, {"Info", "i"}};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(process), std::string::npos) << lines[i];
        const std::string tail = " " + expected[i].first + " [service] " + expected[i].second;
        ASSERT_GE(lines[i].size(), tail.size());
        EXPECT_EQ(lines[i].substr(lines[i].size() - tail.size()), tail);
    }
}

// Every entry names the process and thread that wrote it, also in a child
// forked after the parent logged and in another thread.
TEST(OsLog, EntriesNameTheirProcessAndThreadAlsoAfterAFork)
{
    LogRoot root;
    root.writeConfig("* info\n");
    auto log = OsLog::create("Sub", "cat", root.locations);
    log->write(OsLogType::Info, "parent");
    long otherThread = 0;
    std::thread([&] {
        otherThread = static_cast<long>(::gettid());
        log->write(OsLogType::Info, "thread");
    }).join();
    const pid_t child = ::fork();
    if (child == 0) {
        log->write(OsLogType::Info, "child");
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    log->write(OsLogType::Info, "parent again");

    const std::string parent = " " + std::to_string(::getpid()) + ":" + std::to_string(::gettid()) + " ";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {parent, "parent"},
        {" " + std::to_string(::getpid()) + ":" + std::to_string(otherThread) + " ", "thread"},
        {" " + std::to_string(child) + ":" + std::to_string(child) + " ", "child"},
        {parent, "parent again"}};
    const auto lines = readLines(log->filePath());
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(expected[i].first), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].substr(lines[i].size() - expected[i].second.size()), expected[i].second);
    }
}

TEST(OsLog, ConfigurationChangeTakesEffectForTheNextEntryAfterTheCheckInterval)
{
    LogRoot root;
    root.locations.checkInterval = std::chrono::milliseconds(0);
    auto log = OsLog::create("Sub", "cat", root.locations);
    EXPECT_FALSE(log->isTypeEnabled(OsLogType::Debug));
    root.writeConfig("Sub debug\n");
    EXPECT_TRUE(log->isTypeEnabled(OsLogType::Debug));
    log->write(OsLogType::Debug, "now kept");
    root.writeConfig("Sub default\n");
    EXPECT_FALSE(log->isTypeEnabled(OsLogType::Info));
    log->write(OsLogType::Info, "dropped");
    fs::remove(root.locations.configPath);
    EXPECT_TRUE(log->isTypeEnabled(OsLogType::Info));

    const auto lines = readLines(log->filePath());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("now kept"), std::string::npos);
}

// Within the interval an entry costs no look at the configuration: a change
// is seen once the interval has passed, and from then on.
TEST(OsLog, ConfigurationIsReadAgainOnlyOncePerCheckInterval)
{
    LogRoot root;
    root.writeConfig("Sub default\n");
    root.locations.checkInterval = std::chrono::hours(1);
    auto cached = OsLog::create("Sub", "cat", root.locations);
    root.locations.checkInterval = std::chrono::milliseconds(50);
    auto polled = OsLog::create("Sub", "cat", root.locations);
    EXPECT_FALSE(cached->isTypeEnabled(OsLogType::Debug));
    EXPECT_FALSE(polled->isTypeEnabled(OsLogType::Debug));
    root.writeConfig("Sub debug\n");
    cached->write(OsLogType::Debug, "dropped by the configuration read an interval ago");
    EXPECT_TRUE(testsupport::waitUntil([&] { return polled->isTypeEnabled(OsLogType::Debug); },
                                       std::chrono::seconds(10)));
    polled->write(OsLogType::Debug, "kept once the interval passed");
    EXPECT_FALSE(cached->isTypeEnabled(OsLogType::Debug));

    const auto lines = readLines(polled->filePath());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("kept once the interval passed"), std::string::npos);
}

TEST(OsLog, SubsystemCannotLeaveTheLogFolder)
{
    LogRoot root;
    for (const std::string subsystem : {"../escape", "a/b", ".hidden"}) {
        auto log = OsLog::create(subsystem, "c", root.locations);
        EXPECT_EQ(fs::path(log->filePath()).parent_path(), fs::path(root.locations.logDir)) << subsystem;
        EXPECT_NE(fs::path(log->filePath()).filename().string()[0], '.') << subsystem;
    }
}

// A datagram socket at the root's /dev/log stands in for the syslog daemon.
TEST(OsLog, SendsEntriesToSyslogWhenTheSocketIsPresent)
{
    LogRoot root;
    root.locations.checkInterval = std::chrono::milliseconds(0); // syslog is turned off on the way
    const int server = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", root.locations.syslogSocket.c_str());
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval limit{2, 0};
    ::setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    auto receive = [&]() {
        char buffer[512] = {};
        const ssize_t n = ::recv(server, buffer, sizeof buffer - 1, MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    };

    struct Row {
        OsLogType type;
        int priority;
    };
    auto log = OsLog::create("Sub", "cat", root.locations);
    const std::string pid = std::to_string(::getpid());
    for (const Row& row : {Row{OsLogType::Fault, 10}, Row{OsLogType::Error, 11}, Row{OsLogType::Info, 14}}) {
        log->write(row.type, "hello");
        EXPECT_EQ(receive(), "<" + std::to_string(row.priority) + ">Sub[" + pid + "]: [cat] hello");
    }
    log->write(OsLogType::Debug, "not enabled");
    EXPECT_EQ(receive(), "");

    root.writeConfig("syslog off\n");
    log->write(OsLogType::Error, "file only");
    EXPECT_EQ(receive(), "");
    EXPECT_EQ(readLines(log->filePath()).size(), 4u);
    ::close(server);
}

TEST(OsLog, ConcurrentWritersKeepLinesWhole)
{
    LogRoot root;
    constexpr int threads = 4;
    constexpr int perThread = 200;
    const std::string payload(300, 'x');
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t]() {
            // Two handles on the same subsystem share its file, as two
            // programs of the same subsystem would.
            auto log = OsLog::create("Shared", "t" + std::to_string(t % 2), root.locations);
            for (int i = 0; i < perThread; ++i)
                log->write(OsLogType::Error, payload + std::to_string(t));
        });
    }
    for (auto& worker : workers)
        worker.join();
    const auto lines = readLines(root.locations.logDir + "/Shared.log");
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * perThread));
    for (const auto& line : lines)
        ASSERT_NE(line.find("] " + payload), std::string::npos) << line;
}

} // namespace

namespace {

// Several handles (as several programs of one subsystem) write far more
// than the cap: the file is rotated, the folder stays within about twice the
// cap, lines stay whole, and the newest entries are in the current file.
TEST(OsLog, FileIsRotatedAtItsCapSoTheFolderStaysBounded)
{
    LogRoot root;
    root.locations.maxFileBytes = 16 * 1024;
    constexpr int handles = 3;
    constexpr int perHandle = 600;
    const std::string payload(100, 'y');
    std::vector<std::thread> workers;
    for (int h = 0; h < handles; ++h) {
        workers.emplace_back([&, h]() {
            auto log = OsLog::create("Busy", "h" + std::to_string(h), root.locations);
            for (int i = 0; i < perHandle; ++i)
                log->write(OsLogType::Error, payload + " " + std::to_string(h) + ":" + std::to_string(i));
        });
    }
    for (auto& worker : workers)
        worker.join();
    auto last = OsLog::create("Busy", "last", root.locations);
    last->write(OsLogType::Error, "final entry");

    uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(root.locations.logDir))
        total += entry.file_size();
    // Each of the two files may exceed the cap by the entries of handles
    // that had not yet seen a rotation.
    EXPECT_LE(total, static_cast<uintmax_t>(2 * root.locations.maxFileBytes + 2 * handles * 200));
    EXPECT_TRUE(fs::exists(root.locations.logDir + "/Busy.log.1"));
    for (const char* name : {"/Busy.log", "/Busy.log.1"}) {
        for (const auto& line : readLines(root.locations.logDir + name))
            ASSERT_TRUE(line.find("] " + payload + " ") != std::string::npos || line.find("] final entry") != std::string::npos)
                << line;
    }
    const auto current = readLines(root.locations.logDir + "/Busy.log");
    ASSERT_FALSE(current.empty());
    EXPECT_NE(current.back().find("final entry"), std::string::npos);
}

// Entries made earlier and written as one batch keep the time and thread
// they were made with, the batch's order and the filter; a batch larger than
// the cap is rotated inside it, so the two files hold its newest entries in
// order and neither grows past the cap.
TEST(OsLog, ABatchKeepsItsEntriesStampsOrderAndTheCap)
{
    LogRoot root;
    root.writeConfig("* info\n");
    root.locations.maxFileBytes = 4096;
    auto log = OsLog::create("Batch", "cat", root.locations);

    constexpr int count = 120;
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i)
        texts.push_back("entry " + std::to_string(i));
    std::vector<OM::OsLogEntry> entries;
    for (int i = 0; i < count; ++i) {
        OM::OsLogEntry entry;
        // Every tenth a debug entry, which the configuration drops.
        entry.type = i % 10 == 9 ? OsLogType::Debug : OsLogType::Info;
        entry.stamp.time.tv_sec = 1767323045; // 2026-01-02 03:04:05 UTC
        entry.stamp.time.tv_nsec = 6000 + i * 1000;
        entry.stamp.threadId = 4000 + i;
        entry.text = texts[static_cast<size_t>(i)].data();
        entry.length = texts[static_cast<size_t>(i)].size();
        entries.push_back(entry);
    }
    log->write(entries.data(), entries.size());

    const std::string file = root.locations.logDir + "/Batch.log";
    ASSERT_TRUE(fs::exists(file + ".1"));
    EXPECT_LE(fs::file_size(file), static_cast<uintmax_t>(root.locations.maxFileBytes));
    EXPECT_LE(fs::file_size(file + ".1"), static_cast<uintmax_t>(root.locations.maxFileBytes));
    std::vector<std::string> lines = readLines(file + ".1");
    for (const auto& line : readLines(file))
        lines.push_back(line);
    // The newest kept entries, consecutive up to the last one.
    std::vector<int> expected;
    for (int i = count - 1; i >= 0 && expected.size() < lines.size(); --i)
        if (i % 10 != 9)
            expected.insert(expected.begin(), i);
    ASSERT_GT(lines.size(), 20u);
    for (size_t k = 0; k < lines.size(); ++k) {
        const int i = expected[k];
        char micros[16];
        std::snprintf(micros, sizeof micros, "%06d", 6 + i);
        const std::string want = "2026-01-02 03:04:05." + std::string(micros) + "+0000 " + std::to_string(::getpid()) + ":"
                                 + std::to_string(4000 + i) + " Info [cat] entry " + std::to_string(i);
        EXPECT_EQ(lines[k], want);
    }
}

} // namespace

namespace {

// Runs `body` in a child process as `uid`:`gid`; true when it exited 0.
bool runAs(uid_t uid, gid_t gid, const std::function<void()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(2);
        body();
        ::_exit(0);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A root set-up hands the subsystem's file to a service user's program,
// which may not make files in root's log folder: the program's entries
// reach the file, its rotation stays within the cap (in place, the older
// entries in the rotated file), and a rotation by root leaves the file
// the service user's, so its later entries still arrive.
TEST(OsLog, AFileHandedToAServiceUserKeepsItsEntriesAndItsCap)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to write as another user";
    constexpr uid_t kUser = 65534;
    constexpr gid_t kGroup = 65534;
    LogRoot root;
    root.locations.maxFileBytes = 8 * 1024;
    const std::string file = root.locations.logDir + "/Shared.log";
    // The temporary root's folders as a system's are: root's, open to all.
    const std::string base = root.locations.logDir.substr(0, root.locations.logDir.size() - std::string("/var/log/ombrix").size());
    fs::create_directories(root.locations.logDir);
    for (const std::string& folder : {base, base + "/var", base + "/var/log", root.locations.logDir})
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0) << folder;
    const auto writeAsUser = [&](const std::string& tag, int count) {
        return runAs(kUser, kGroup, [&] {
            auto log = OsLog::create("Shared", "service", root.locations);
            for (int i = 0; i < count; ++i)
                log->write(OsLogType::Error, tag + " " + std::to_string(i) + std::string(100, 'z'));
        });
    };

    ASSERT_TRUE(writeAsUser("before", 1));
    EXPECT_TRUE(readLines(file).empty()) << "the folder and file are root's, not the user's";

    ASSERT_TRUE(OsLog::prepareFileFor("Shared", kUser, kGroup, root.locations));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kUser);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    ASSERT_TRUE(writeAsUser("user", 200));
    const auto current = readLines(file);
    const auto rotated = readLines(file + ".1");
    ASSERT_FALSE(current.empty());
    EXPECT_NE(current.back().find("] user 199"), std::string::npos) << current.back();
    ASSERT_FALSE(rotated.empty()) << "rotated in place";
    EXPECT_NE(rotated.front().find("] user "), std::string::npos);
    EXPECT_LE(fs::file_size(file), static_cast<uintmax_t>(root.locations.maxFileBytes));
    EXPECT_LE(fs::file_size(file + ".1"), static_cast<uintmax_t>(root.locations.maxFileBytes));

    // Root (the helper) writes past the cap: the new file is the user's.
    auto helper = OsLog::create("Shared", "helper", root.locations);
    for (int i = 0; i < 100; ++i)
        helper->write(OsLogType::Error, "root " + std::to_string(i) + std::string(100, 'r'));
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kUser);
    ASSERT_TRUE(writeAsUser("after", 1));
    EXPECT_NE(readLines(file).back().find("] after 0"), std::string::npos);

    // A link planted under the file's name is not handed over.
    ::unlink(file.c_str());
    const std::string target = root.locations.logDir + "/elsewhere";
    std::ofstream(target) << "x";
    ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
    EXPECT_FALSE(OsLog::prepareFileFor("Shared", kUser, kGroup, root.locations));
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
}

// A log file another program appends to is rotated by the same rule once
// it has reached its cap; anything but a regular file under that very name
// is left as it is: a link is not followed to the file it names, and a FIFO
// is not waited on.
TEST(OsLog, AFileAnotherProgramWritesIsRotatedAtItsCapAndNothingElseIs)
{
    LogRoot root;
    constexpr long long kCap = 4096;
    const std::string folder = root.locations.logDir;
    fs::create_directories(folder);
    const std::string file = folder + "/other.log";
    const std::string target = folder + "/elsewhere.log";
    const std::string full(kCap, 'f');
    struct Row {
        const char* name;
        std::function<void()> layOut;
        bool rotated;
        std::string current;  // what the name holds afterwards
        std::string copy;     // the rotated copy afterwards
    };
    const Row rows[] = {
        {"missing", [] {}, false, "", "older"},
        {"below the cap", [&] { std::ofstream(file) << std::string(kCap - 1, 'b'); }, false,
         std::string(kCap - 1, 'b'), "older"},
        {"at the cap", [&] { std::ofstream(file) << full; }, true, "", full},
        {"a link to a full file",
         [&] {
             std::ofstream(target) << full;
             fs::create_symlink(target, file);
         },
         false, full, "older"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false, "", "older"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(file);
        fs::remove(target);
        std::ofstream(file + ".1") << "older";
        row.layOut();
        EXPECT_EQ(OM::rotateLogFileAtCap(file, kCap), row.rotated);
        const bool fifo = fs::is_fifo(fs::symlink_status(file));
        EXPECT_EQ(fifo ? std::string() : testsupport::readFile(file), row.current);
        EXPECT_EQ(testsupport::readFile(file + ".1"), row.copy);
        if (fs::exists(target)) {
            EXPECT_EQ(testsupport::readFile(target), full) << "the linked file is untouched";
        }
    }
}

} // namespace
