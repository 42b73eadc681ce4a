// Directory walks over decomposed and composed names (checked against
// Python's unicodedata), status contexts, recursive creation and removal.
#include "om/omerror.h"
#include "om/ommemory.h"
#include "om/omutf8.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

// lstat looks at the entry itself, so a link whose target is gone still counts as existing. The
// removal tests depend on this to notice a link left behind.
bool utf8EntryExists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// Turns each pair of hexadecimal digits into one byte: "c3a9" becomes 0xc3 and 0xa9. A single
// digit left at the end is ignored, and text that is not hexadecimal makes std::stoi throw.
std::string fromHex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Names as Python's unicodedata gives them: one line per name, its NFD form
// and its NFC form in hexadecimal.
std::vector<std::pair<std::string, std::string>> pythonForms()
{
    const char* script = R"(
import unicodedata
names = ["caf\u00e9", "e\u0301t\u00e9", "\u00c5ngstr\u00f6m", "\u1e9b\u0323", "\ud55c\uad6d\uc5b4",
         "plain-ascii.txt", "\u0958", "A\u030a\u0327"]
for name in names:
    print(unicodedata.normalize("NFD", name).encode().hex(), unicodedata.normalize("NFC", name).encode().hex())
)";
    auto result = testsupport::run({"/usr/bin/python3", "-c", script});
    // This does not stop the function, so a failed run can return a short or empty list. Callers
    // have to check the size before they index into it.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::pair<std::string, std::string>> forms;
    std::istringstream stream(result.out);
    std::string nfd;
    std::string nfc;
    while (stream >> nfd >> nfc)
        forms.emplace_back(fromHex(nfd), fromHex(nfc));
    return forms;
}

// The flags stay int because the library answers -1 for a failed query besides 0 and 1; a bool
// would turn that failure into true.
struct Entry {
    std::string name;
    int isDirectory;
    int isSymlink;
    int64_t size;
};

std::vector<Entry> walk(const char* path)
{
    std::vector<Entry> entries;
    om_utf8dir* dir = om_utf8dir_open(path);
    // ASSERT cannot be used in a function that returns a value, hence the EXPECT followed by an
    // explicit return.
    EXPECT_NE(dir, nullptr);
    if (!dir)
        return entries;
    // A result other than 0 ends the loop both at the end and on an error; the error query after
    // the loop tells the two apart.
    while (om_utf8dir_next(dir) == 0) {
        const char* name = om_utf8dir_fetch_name(dir);
        EXPECT_NE(name, nullptr);
        if (!name || std::string(name) == "." || std::string(name) == "..")
            continue;
        // The copy belongs to the caller and is released with om_free, while the fetched name
        // stays with the handle. Storing it as std::string makes the entry independent of the
        // handle destroyed below.
        char* copy = om_utf8dir_copy_name(dir);
        EXPECT_STREQ(copy, name);
        om_free(copy);
        entries.push_back({name, om_utf8dir_is_directory(dir), om_utf8dir_is_symlink(dir), om_utf8dir_get_size(dir)});
    }
    EXPECT_EQ(om_utf8dir_get_error(dir), 0);
    om_utf8dir_destroy(dir);
    return entries;
}

TEST(Utf8Dir, WalkHandsOutComposedNamesAsPythonComposesThem)
{
    auto forms = pythonForms();
    ASSERT_EQ(forms.size(), 8u);
    TempDir dir;
    std::set<std::string> expected;
    for (size_t i = 0; i < forms.size(); ++i) {
        // Stored decomposed, as a file system that decomposes would store them;
        // every second one is a folder.
        const std::string stored = dir.file(forms[i].first);
        // Kind and size both follow from the index: 0 is a file of 1 byte, 1 a folder, 2 a file of
        // 3 bytes. A walk that mixed up two entries would therefore show it.
        if (i % 2)
            ASSERT_EQ(::mkdir(stored.c_str(), 0700), 0);
        else
            ASSERT_TRUE(writeFile(stored, std::string(i + 1, 'x')));
        expected.insert(forms[i].second);
    }
    std::set<std::string> seen;
    for (const Entry& entry : walk(dir.path().c_str())) {
        seen.insert(entry.name);
        // Finds the index back from the composed name, and with it the expected kind and size. A
        // name that matches none leaves the index at the list's size and fails the next check.
        size_t index = 0;
        while (index < forms.size() && forms[index].second != entry.name)
            ++index;
        ASSERT_LT(index, forms.size()) << entry.name;
        SCOPED_TRACE(entry.name);
        // Status is read from the name as stored, not from the composed form.
        EXPECT_EQ(entry.isDirectory, index % 2 ? 1 : 0);
        EXPECT_EQ(entry.isSymlink, 0);
        // The size of a folder depends on the file system, so just the files are compared.
        if (index % 2 == 0) {
            EXPECT_EQ(entry.size, static_cast<int64_t>(index + 1));
        }
    }
    EXPECT_EQ(seen, expected);
}

TEST(Utf8Dir, EntryCallsBeforeAStepAndAfterTheEndFail)
{
    TempDir dir;
    om_utf8dir* handle = om_utf8dir_open(dir.path().c_str());
    ASSERT_NE(handle, nullptr);
    // Before the first step there is no current entry. The name is null, the error is 22, which is
    // EINVAL, and the status queries give -1 instead of 0, so "no entry" cannot be mistaken for
    // "not a folder".
    EXPECT_EQ(om_utf8dir_fetch_name(handle), nullptr);
    EXPECT_EQ(om_utf8dir_get_error(handle), 22);
    EXPECT_EQ(om_utf8dir_is_directory(handle), -1);
    EXPECT_EQ(om_utf8dir_get_size(handle), -1);
    int steps = 0;
    while (om_utf8dir_next(handle) == 0)
        ++steps;
    EXPECT_EQ(steps, 2); // "." and ".."
    // Stepping again after the end keeps failing, but the error stays 0 because reaching the end
    // is not an error.
    EXPECT_EQ(om_utf8dir_next(handle), -1);
    EXPECT_EQ(om_utf8dir_get_error(handle), 0);
    EXPECT_EQ(om_utf8dir_fetch_name(handle), nullptr);
    om_utf8dir_destroy(handle);
    EXPECT_EQ(om_utf8dir_open(dir.file("missing").c_str()), nullptr);
    EXPECT_STREQ(om_utf8dir_separator(), "/");
}

TEST(Utf8Stat, LinksToFoldersCountAsFoldersAndLinks)
{
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("file"), "12345"));
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(dir.file("folder").c_str(), dir.file("link-to-folder").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("file").c_str(), dir.file("link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
    // The folder answer follows a link, the link answer does not, so a link to a folder gives 1 to
    // both. A dangling link still passes lstat and counts as no folder.
    struct Row {
        const char* name;
        int lstat;
        int isDirectory;
        int isSymlink;
    } rows[] = {
        {"file", 0, 0, 0},           {"folder", 0, 1, 0},   {"link-to-folder", 0, 1, 1},
        {"link-to-file", 0, 0, 1},   {"dangling", 0, 0, 1}, {"missing", -1, -1, -1},
    };
    // One object serves all the rows. The missing row comes last, after successful lookups, and
    // its -1 answers show that a failed lookup does not leave the previous result in place.
    om_utf8stat* info = om_utf8stat_create();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(om_utf8stat_is_directory(info), -1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(om_utf8stat_lstat(info, dir.file(row.name).c_str()), row.lstat);
        EXPECT_EQ(om_utf8stat_is_directory(info), row.isDirectory);
        EXPECT_EQ(om_utf8stat_is_symlink(info), row.isSymlink);
    }
    ASSERT_EQ(om_utf8stat_lstat(info, dir.file("file").c_str()), 0);
    EXPECT_EQ(om_utf8stat_get_size(info), 5);
    om_utf8stat_destroy(info);
}

TEST(Utf8Mkdir, RecursiveCreationAndItsCodes)
{
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("file"), "x"));
    ASSERT_EQ(::mkdir(dir.file("a").c_str(), 0700), 0);
    // A folder that already exists is success, but a file of that name is not. A file in the
    // middle of the path has a code of its own, so callers can tell the two obstacles apart.
    struct Row {
        const char* name;
        std::string path;
        int expected;
    } rows[] = {
        {"existing folder", dir.file("a"), OM_ERROR_NONE},
        {"existing file", dir.file("file"), OM_ERROR_EXISTS},
        {"missing levels", dir.file("a/b/c"), OM_ERROR_NONE},
        {"trailing separator", dir.file("x/y/"), OM_ERROR_NONE},
        {"below a file", dir.file("file/sub/deeper"), OM_ERROR_NOT_DIRECTORY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(om_utf8mkdir_recursive(row.path.c_str()), row.expected);
    }
    struct stat info;
    ASSERT_EQ(::stat(dir.file("a/b/c").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The single-level call is stricter than the recursive one: an existing folder is a failure
    // here.
    EXPECT_EQ(om_utf8mkdir(dir.file("a").c_str()), -1);

    // Creates the folders up to the last separator and leaves the file itself alone. A bare name
    // has no folder part, so there is nothing to do and the call succeeds.
    EXPECT_EQ(om_utf8mkdir_file_path(dir.file("p/q/file.txt").c_str()), 0);
    EXPECT_TRUE(utf8EntryExists(dir.file("p/q")));
    EXPECT_FALSE(utf8EntryExists(dir.file("p/q/file.txt")));
    EXPECT_EQ(om_utf8mkdir_file_path("bare-name.txt"), 0);
    EXPECT_FALSE(utf8EntryExists("bare-name.txt"));
    EXPECT_EQ(om_utf8mkdir_file_path(dir.file("file/inner/f").c_str()), -1);
}

TEST(Utf8RemoveRecursive, RemovesTheTreeButNeverFollowsLinksOutOfIt)
{
    TempDir outside;
    ASSERT_TRUE(writeFile(outside.file("keep.txt"), "precious"));
    ASSERT_EQ(::mkdir(outside.file("sub").c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(outside.file("sub/keep2.txt"), "precious too"));

    TempDir parent;
    const std::string tree = parent.file("tree");
    auto forms = pythonForms();
    ASSERT_FALSE(forms.empty());
    // The folder and the file in it carry decomposed names. The walk hands out composed names, so
    // removal has to work with the names as stored, or it would miss these entries on a file
    // system that tells the two forms apart.
    ASSERT_EQ(om_utf8mkdir_recursive((tree + "/one/two/" + forms[1].first).c_str()), 0);
    ASSERT_TRUE(writeFile(tree + "/one/two/" + forms[1].first + "/" + forms[0].first, "nfd-named"));
    ASSERT_TRUE(writeFile(tree + "/top.txt", "x"));
    // Following this link would delete the files outside the tree, whose contents are compared
    // after the removal.
    ASSERT_EQ(::symlink(outside.path().c_str(), (tree + "/one/link-to-outside").c_str()), 0);
    ASSERT_EQ(::symlink(outside.file("keep.txt").c_str(), (tree + "/link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink("/nonexistent/target", (tree + "/dangling").c_str()), 0);

    EXPECT_EQ(om_utf8dir_remove_recursive(tree.c_str()), 0);
    EXPECT_FALSE(utf8EntryExists(tree));
    EXPECT_EQ(testsupport::readFile(outside.file("keep.txt")), "precious");
    EXPECT_EQ(testsupport::readFile(outside.file("sub/keep2.txt")), "precious too");

    // The path itself a link to a folder: only the link goes.
    const std::string link = parent.file("link");
    ASSERT_EQ(::symlink(outside.path().c_str(), link.c_str()), 0);
    EXPECT_EQ(om_utf8dir_remove_recursive(link.c_str()), 0);
    EXPECT_FALSE(utf8EntryExists(link));
    EXPECT_TRUE(utf8EntryExists(outside.file("sub/keep2.txt")));

    // Not a folder, or nothing there: refused.
    EXPECT_EQ(om_utf8dir_remove_recursive(outside.file("keep.txt").c_str()), -1);
    EXPECT_EQ(om_utf8dir_remove_recursive(parent.file("missing").c_str()), -1);
    EXPECT_TRUE(utf8EntryExists(outside.file("keep.txt")));
}

TEST(Utf8Paths, RenameRmdirAndDelete)
{
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("a"), "x"));
    EXPECT_EQ(om_utf8rename(dir.file("a").c_str(), dir.file("b").c_str()), 0);
    EXPECT_EQ(om_utf8deletefile(dir.file("b").c_str()), 0);
    // The first delete took the file away, so the second has nothing to remove and must report
    // that.
    EXPECT_EQ(om_utf8deletefile(dir.file("b").c_str()), -1);
    ASSERT_EQ(om_utf8mkdir(dir.file("d").c_str()), 0);
    EXPECT_EQ(om_utf8rmdir(dir.file("d").c_str()), 0);
    // Both open calls return an ordinary FILE that the caller closes with fclose.
    FILE* file = om_utf8file_create_binary(dir.file("c").c_str());
    ASSERT_NE(file, nullptr);
    fclose(file);
    file = om_utf8file_open_binary(dir.file("c").c_str());
    ASSERT_NE(file, nullptr);
    fclose(file);
}

} // namespace
