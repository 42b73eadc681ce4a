// Whole-file save and load, the backup scheme (also across a crash at every
// step), seeking and existence checks.
#include "om/omfile.h"
#include "om/ommemory.h"
#include "om/omutf8.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/stat.h>

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// lstat looks at the entry itself, so a dangling symbolic link still counts as present. A failure
// of any kind, not just a missing entry, reads as false.
bool entryExists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// Loads through the given loader; the text, or "<failed>" when it failed
// (and then also checks that nothing was handed out).
std::string load(int (*loader)(const char*, void**, size_t*), const std::string& path)
{
    // Both outputs start with values a failing loader must overwrite, so the checks below prove
    // that the loader itself sets them to null and 0 on failure.
    void* data = reinterpret_cast<void*>(1);
    size_t length = 99;
    if (loader(path.c_str(), &data, &length) != 0) {
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(length, 0u);
        return "<failed>";
    }
    // The loader puts a zero byte after the content and does not count it in the length. Reading
    // at index length is therefore allowed, even for an empty file.
    EXPECT_EQ(static_cast<char*>(data)[length], '\0');
    // The text is copied with its length, so zero bytes inside it survive, and it is copied before
    // om_free releases the loader's buffer.
    std::string text(static_cast<char*>(data), length);
    om_free(data);
    return text;
}

TEST(WholeFile, SaveAndLoadRoundTripIncludingEmptyAndBinary)
{
    TempDir dir;
    // The count of 5 is needed: without it the string would end at the zero byte and hold only
    // "a". The byte 0xff never occurs in valid UTF-8, so the utf8 loader must hand bytes over
    // unchecked.
    const std::string binary("a\0b\xff\n", 5);
    for (const std::string& content : {std::string(), std::string("text"), binary, std::string(100000, 'z')}) {
        SCOPED_TRACE(content.size());
        // Each content goes to the same path, so from the second round on the save has to replace
        // an existing file.
        const std::string path = dir.file("f");
        ASSERT_EQ(om_file_data_save(path.c_str(), content.data(), content.size()), 0);
        EXPECT_EQ(readFile(path), content);
        EXPECT_EQ(load(om_file_data_load, path), content);
        EXPECT_EQ(load(om_utf8file_data_load, path), content);
    }
    EXPECT_EQ(load(om_file_data_load, dir.file("missing")), "<failed>");
    // The parent folder does not exist. The save has to report that instead of creating the
    // folder.
    EXPECT_NE(om_file_data_save(dir.file("no/such/folder").c_str(), "x", 1), 0);
    void* data = nullptr;
    // A null pointer is accepted when the length is 0 and produces an empty file.
    ASSERT_EQ(om_file_data_save(dir.file("e").c_str(), nullptr, 0), 0);
    // The length output may be null. The caller then relies on the zero byte after the content,
    // which for this empty file is the first byte.
    ASSERT_EQ(om_file_data_load(dir.file("e").c_str(), &data, nullptr), 0);
    EXPECT_EQ(static_cast<char*>(data)[0], '\0');
    om_free(data);
}

// A null column means that the file is absent, which is a different case from an empty file.
struct BackupCase {
    const char* name;
    const char* previous;   // content of F before the save, or null
    const char* staleBackup; // content of F.bak before the save, or null
    const char* expectedBackup; // or null for "no F.bak"
};

// The bool picks the function family: true runs the utf8 functions, false the plain ones. Both
// must behave the same for each row.
class SaveWithBackup : public ::testing::TestWithParam<std::tuple<BackupCase, bool>> {};

TEST_P(SaveWithBackup, LeavesNewContentAndPreviousAsBackup)
{
    const BackupCase& row = std::get<0>(GetParam());
    const bool utf8 = std::get<1>(GetParam());
    TempDir dir;
    const std::string path = dir.file("settings.dat");
    if (row.previous) {
        ASSERT_TRUE(writeFile(path, row.previous));
    }
    if (row.staleBackup) {
        ASSERT_TRUE(writeFile(path + ".bak", row.staleBackup));
    }
    // Both save functions have the same signature, which is what lets one conditional expression
    // choose between them.
    auto save = utf8 ? om_utf8file_data_save_with_backup : om_file_data_save_with_backup;
    ASSERT_EQ(save(path.c_str(), "new content", 11), 0);
    EXPECT_EQ(readFile(path), "new content");
    // The temporary file becomes F by a rename, so after a successful save nothing may be left
    // under its name.
    EXPECT_FALSE(entryExists(path + ".tmp"));
    if (row.expectedBackup) {
        // With "old" in F and "stale" in F.bak, the backup must end as "old". Without an F there
        // is nothing to move, so "stale" must survive.
        EXPECT_EQ(readFile(path + ".bak"), row.expectedBackup);
    } else {
        EXPECT_FALSE(entryExists(path + ".bak"));
    }
    // Three of the four rows leave a backup next to F, and the loader must still prefer F.
    EXPECT_EQ(load(utf8 ? om_utf8file_data_load_with_backup : om_file_data_load_with_backup, path), "new content");
}

const BackupCase kBackupCases[] = {
    {"no previous file", nullptr, nullptr, nullptr},
    {"previous file becomes backup", "old", nullptr, "old"},
    {"stale backup replaced", "old", "stale", "old"},
    {"stale backup kept when nothing to back up", nullptr, "stale", "stale"},
};

// Four rows times two families give eight separately reported tests.
INSTANTIATE_TEST_SUITE_P(Cases, SaveWithBackup,
                         ::testing::Combine(::testing::ValuesIn(kBackupCases), ::testing::Bool()),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores here and
                             // needs unique names. "no previous file" with true becomes
                             // "no_previous_file_utf8", and the suffix keeps the two families
                             // apart.
                             std::string name = std::string(std::get<0>(info.param).name) +
                                                (std::get<1>(info.param) ? "_utf8" : "_plain");
                             // The cast matters because isalnum is undefined for negative char
                             // values.
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(SaveWithBackupFailure, AFailedSaveLeavesTheOldFileAndNoTemporary)
{
    TempDir dir;
    const std::string path = dir.file("f");
    ASSERT_TRUE(writeFile(path, "old"));
    // A folder where the temporary file should go makes the first step fail.
    ASSERT_EQ(::mkdir((path + ".tmp").c_str(), 0700), 0);
    EXPECT_NE(om_file_data_save_with_backup(path.c_str(), "new", 3), 0);
    // The temporary is written before F is touched, so a failure in that first step must leave F
    // as it was.
    EXPECT_EQ(readFile(path), "old");
}

TEST(LoadWithBackup, FallsBackToTheBackupOnlyWhenTheFileIsMissing)
{
    TempDir dir;
    const std::string path = dir.file("f");
    // A backup without its main file is the state a crash between the two renames leaves behind.
    ASSERT_TRUE(writeFile(path + ".bak", "from backup"));
    EXPECT_EQ(load(om_file_data_load_with_backup, path), "from backup");
    EXPECT_EQ(load(om_utf8file_data_load_with_backup, path), "from backup");
    // The backup is still there, but from now on the main file has to win.
    ASSERT_TRUE(writeFile(path, "main"));
    EXPECT_EQ(load(om_file_data_load_with_backup, path), "main");
    EXPECT_EQ(load(om_file_data_load_with_backup, dir.file("none")), "<failed>");
}

// A process killed at any step of a save leaves the old or the new content
// readable, never a torn or missing file.
TEST(SaveWithBackupCrash, KilledAtEveryStepLeavesOldOrNewContent)
{
    // The contents differ in both letter and length, so a torn or mixed file equals neither of
    // them.
    const std::string oldContent(3000, 'o');
    const std::string newContent(5000, 'n');
    // The step is the point at which the helper is to be killed. Step 0 lets the save run to its
    // end.
    struct Row {
        int step;
        bool killed;
        const std::string* expected;
    } rows[] = {
        {1, true, &oldContent},  // temporary half written
        {2, true, &oldContent},  // temporary complete, nothing renamed yet
        {3, true, &oldContent},  // previous file moved to the backup, new one not yet in place
        {4, true, &newContent},  // new file in place
        {0, false, &newContent}, // not killed
    };
    for (const char* family : {"plain", "utf8"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(family) + " step " + std::to_string(row.step));
            // Each row gets a new folder, because a killed save can leave a temporary or a backup
            // that would change the next row's start.
            TempDir dir;
            const std::string path = dir.file("state.db");
            ASSERT_TRUE(writeFile(path, oldContent));
            testsupport::RunOptions options;
            options.timeout = std::chrono::seconds(20);
            // The save runs in a child process, since a SIGKILL in this one would end the test
            // run. The timeout keeps a hanging child from blocking it.
            auto result = testsupport::run(
                {OMTEST_SAVE_CRASH_HELPER, path, newContent, std::to_string(row.step), family}, options);
            ASSERT_FALSE(result.timedOut);
            // A child ended by a signal is reported as the negative signal number, so this also
            // proves that the kill took place and the helper did not simply exit.
            EXPECT_EQ(result.exitCode, row.killed ? -SIGKILL : 0) << result.err;
            // After step 3 there is no F, only F.bak, so the old content is found only through the
            // loader that falls back to the backup.
            EXPECT_EQ(load(om_file_data_load_with_backup, path), *row.expected);
        }
    }
}

TEST(Seek, SixtyFourBitSeeksAndLength)
{
    TempDir dir;
    const std::string path = dir.file("hundred");
    std::string content;
    // The byte at offset i is the digit i % 10, so the bytes read later show where the file
    // position really was.
    for (int i = 0; i < 100; ++i)
        content += char('0' + i % 10);
    ASSERT_TRUE(writeFile(path, content));
    FILE* file = om_file_open_binary(path.c_str());
    ASSERT_NE(file, nullptr);
    // The rows share one handle and must stay in this order, because the SEEK_CUR rows start where
    // the row before them ended: 42 + 8 = 50, then 50 - 20 = 30. The refused seek must leave the
    // position at 30.
    struct Row {
        const char* name;
        int64_t offset;
        int whence;
        int expectedResult;
        long expectedPosition;
    } rows[] = {
        {"end minus ten", -10, SEEK_END, 0, 90},
        {"set", 42, SEEK_SET, 0, 42},
        {"current forwards", 8, SEEK_CUR, 0, 50},
        {"current backwards", -20, SEEK_CUR, 0, 30},
        {"negative set refused", -1, SEEK_SET, -1, 30},
        {"end", 0, SEEK_END, 0, 100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(om_file_seek64(file, row.offset, row.whence), row.expectedResult);
        EXPECT_EQ(std::ftell(file), row.expectedPosition);
    }
    // Position 17 is neither the start nor the end, so a length call that forgets to go back is
    // noticed.
    ASSERT_EQ(om_file_seek(file, 17, SEEK_SET), 0);
    EXPECT_EQ(om_file_get_length(file), 100);
    EXPECT_EQ(std::ftell(file), 17) << "length must restore the position";
    // Going back 1000 bytes from position 17 would land before the start of the file and must be
    // refused.
    EXPECT_NE(om_file_seek_backwards_64(file, 1000), 0);
    char buffer[4] = {};
    ASSERT_EQ(om_file_seek64(file, 95, SEEK_SET), 0);
    // Offsets 95 to 97 hold "567". Only three of the four buffer bytes are filled, so the last
    // stays zero and ends the string.
    EXPECT_EQ(om_file_read(file, buffer, 3), 3u);
    EXPECT_STREQ(buffer, "567");
    EXPECT_EQ(om_file_close(file), 0);
}

TEST(Exists, DistinguishesMissingFromErrors)
{
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("file"), "x"));
    // The result has three values: 1 for an entry of either kind, 0 for a missing one and -1 when
    // the question cannot be answered. Callers must not treat it as a plain bool, since -1 would
    // count as true.
    struct Row {
        std::string path;
        int expected;
    } rows[] = {
        {dir.file("file"), 1},
        {dir.path(), 1},
        {dir.file("missing"), 0},
        {dir.file("file/below"), -1}, // below a regular file: not a folder, not "missing"
    };
    for (const Row& row : rows) {
        EXPECT_EQ(om_file_exists(row.path.c_str()), row.expected) << row.path;
        EXPECT_EQ(om_utf8file_exists(row.path.c_str()), row.expected) << row.path;
    }
}

TEST(OpenModes, CreateAppendUpdate)
{
    TempDir dir;
    const std::string path = dir.file("modes.txt");
    FILE* file = om_file_create_ascii(path.c_str());
    ASSERT_NE(file, nullptr);
    // The result is the number of characters written: "line-1" and the newline make 7.
    EXPECT_EQ(om_file_fprintf(file, "%s-%d\n", "line", 1), 7);
    om_file_close(file);
    file = om_file_append_ascii(path.c_str());
    ASSERT_NE(file, nullptr);
    om_file_write(file, "tail\n", 5);
    om_file_close(file);
    // Update mode neither empties the file nor starts at its end. The single "L" therefore
    // replaces the first letter and leaves the rest alone.
    file = om_file_update_binary(path.c_str());
    ASSERT_NE(file, nullptr);
    om_file_write(file, "L", 1);
    om_file_close(file);
    EXPECT_EQ(readFile(path), "Line-1\ntail\n");
    file = om_file_open_ascii(path.c_str());
    ASSERT_NE(file, nullptr);
    char line[32];
    ASSERT_NE(om_file_fgets(line, sizeof line, file), nullptr);
    EXPECT_STREQ(line, "Line-1\n");
    ASSERT_NE(om_file_fgets(line, sizeof line, file), nullptr);
    // The two lines have been read, so this read finds nothing. The null alone could also mean an
    // error, which is why both feof and ferror are checked after it.
    EXPECT_EQ(om_file_fgets(line, sizeof line, file), nullptr);
    EXPECT_TRUE(om_file_feof(file));
    EXPECT_FALSE(om_file_ferror(file));
    om_file_close(file);
    // Opening for reading must not create the file.
    EXPECT_EQ(om_file_open_binary(dir.file("none").c_str()), nullptr);
    EXPECT_EQ(om_rename(path.c_str(), dir.file("moved").c_str()), 0);
    EXPECT_EQ(om_deletefile(dir.file("moved").c_str()), 0);
    // The second delete has to fail, which proves that the first one removed the file.
    EXPECT_NE(om_deletefile(dir.file("moved").c_str()), 0);
}

// /dev/full refuses every write with ENOSPC: a buffered write hides that
// until the buffer is flushed, a write through shows it at the first call.
TEST(WriteThrough, AFullDiskShowsAtTheFirstWrite)
{
    FILE* buffered = om_file_create_binary("/dev/full");
    FILE* through = om_file_create_binary("/dev/full");
    ASSERT_NE(buffered, nullptr);
    ASSERT_NE(through, nullptr);
    // The four bytes fit into the stdio buffer, so the call reports success although the device
    // will refuse them.
    EXPECT_EQ(om_file_write(buffered, "data", 4), 4u);
    // errno is cleared first, so the ENOSPC below can only come from the write through.
    errno = 0;
    EXPECT_EQ(om_file_write_through(through, "data", 4), 0u);
    EXPECT_EQ(errno, ENOSPC);
    // The result is not checked: closing flushes the held bytes, and /dev/full refuses them.
    om_file_close(buffered);
    om_file_close(through);

    // To a file that takes it, everything arrives in order, after what
    // stdio held.
    TempDir dir;
    const std::string path = dir.file("through.bin");
    FILE* file = om_file_create_binary(path.c_str());
    ASSERT_NE(file, nullptr);
    // These five bytes are still in the stdio buffer when the write through starts. It must send
    // them out first, or "held " would end up behind the block.
    EXPECT_EQ(om_file_write(file, "held ", 5), 5u);
    const std::string block(100000, 'x');
    EXPECT_EQ(om_file_write_through(file, block.data(), block.size()), block.size());
    EXPECT_EQ(om_file_close(file), 0);
    EXPECT_EQ(readFile(path), "held " + block);
}

} // namespace
