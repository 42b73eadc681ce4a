// The body of a manifest against the update directory: parsing rules,
// the two modes (files only, or with directories), the ignore list and
// the four result lists. Bodies are written here; signing is not involved.
#include "clib/kora2/Manifest.h"
#include "clib/kora2/tests/ManifestTestKit.h"
#include "clib/tests/PrivateNamespace.h"
#include "tests/support/TempDir.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <functional>
#include <set>

namespace kora2test {
namespace {

using OMKora2::FileItem;
using OMKora2::Manifest;

// The length prefix counts bytes, so "tok4" becomes "4:tok4", and binary digests or names with a
// NUL pass through whole.
std::string atom(const std::string& bytes)
{
    return std::to_string(bytes.size()) + ":" + bytes;
}

// The digest as 32 raw bytes, the form a file entry carries, and not as hex text.
std::string digestOf(const std::string& bytes)
{
    unsigned char digest[32];
    omclm_HashOfBuffer(OMCLM_HASH_SHA256, bytes.data(), static_cast<unsigned>(bytes.size()), digest, nullptr);
    return std::string(reinterpret_cast<char*>(digest), sizeof(digest));
}

// For "a.txt" this gives "(4:file5:a.txt1:0", then "32:" with the digest of the content, then the
// closing parenthesis. The content itself is not part of the entry.
std::string fileEntry(const std::string& name, const std::string& content)
{
    return "(4:file" + atom(name) + "1:0" + atom(digestOf(content)) + ")";
}

// The entries are finished texts joined together, so folders nest by passing one dirEntry into
// another. An empty string gives an empty folder.
std::string dirEntry(const std::string& name, const std::string& entries)
{
    return "(3:dir" + atom(name) + "1:0" + entries + ")";
}

// The default token has the four bytes that the parser asks for. Tests pass another one to have
// the body refused.
std::string body(const std::string& entries, const std::string& token = "tok4")
{
    return "(4:body(12:random-token" + atom(token) + ")" + entries + ")";
}

// Collecting into a set makes the comparison independent of the list's order. A name that occurs
// twice would count once, and a null list gives an empty set.
std::set<std::string> names(const FileItem* list)
{
    std::set<std::string> result;
    for (; list; list = list->next)
        result.insert(list->name);
    return result;
}

// Keeps one manifest object and one update directory per test. A case changes the directory, calls
// verify() and reads the four result lists from the manifest, whose paths are absolute and are
// therefore compared with path().
class ManifestBodyTest : public Kora2Test {
public:
    // Public for the cases' change functions.
    void SetUp() override
    {
        Kora2Test::SetUp();
        manifest.reset(new Manifest(context));
        fresh();
    }

    // A new update directory with the four files of fullBody().
    void fresh()
    {
        // The new folder is made before the old one is removed, so its path differs. Expected
        // paths have to be worked out after this call.
        folder.reset(new testsupport::TempDir("kora2-body"));
        put("a.txt", "alpha");
        put("b.txt", "beta");
        put("sub/c.txt", "gamma");
        put("sub/deep/d.txt", "delta");
    }

    void put(const std::string& relative, const std::string& content)
    {
        // Creates the parent folders first: "sub/deep/d.txt" makes "sub/deep", while a top-level
        // name needs none. An existing file is overwritten, which is how cases change contents. A
        // failed write ends this helper but not the test that called it.
        const size_t slash = relative.rfind('/');
        if (slash != std::string::npos)
            folder->makeDirs(relative.substr(0, slash));
        ASSERT_TRUE(testsupport::writeFile(folder->file(relative), content));
    }

    // The listing of the files above.
    std::string fullBody() const
    {
        // Must stay in step with the files written by fresh(). Each folder's entries are nested
        // inside its own dir entry and use bare names, not paths.
        return body(fileEntry("a.txt", "alpha") + fileEntry("b.txt", "beta") +
                    dirEntry("sub", fileEntry("c.txt", "gamma") + dirEntry("deep", fileEntry("d.txt", "delta"))));
    }

    int verify(const std::string& bodyText)
    {
        // The object is used for several runs, so the results of the last one are dropped first.
        // The ignored names are kept, which lets a test set them once and verify repeatedly.
        Manifest::ClearEntries(manifest.get());
        Cursor cursor(bodyText);
        wchar_t* directory = OMsysutil::om_atof_copy(folder->path().c_str());
        const int result = manifest->Verify(cursor.get(), directory);
        delete[] directory;
        return result;
    }

    std::string path(const std::string& relative) const { return folder->file(relative); }

    std::unique_ptr<testsupport::TempDir> folder;
    std::unique_ptr<Manifest> manifest;
};

TEST_F(ManifestBodyTest, MatchingDirectoryIsVerifiedEntryByEntry)
{
    EXPECT_EQ(verify(fullBody()), 0);
    // Folders count as entries of their own: four files and two folders give six verified items.
    EXPECT_EQ(names(manifest->verifiedItems),
              (std::set<std::string>{path("a.txt"), path("b.txt"), path("sub"), path("sub/c.txt"), path("sub/deep"),
                                     path("sub/deep/d.txt")}));
    EXPECT_EQ(manifest->mismatchedItems, nullptr);
    EXPECT_EQ(manifest->missingItems, nullptr);
    EXPECT_EQ(manifest->extraItems, nullptr);
    EXPECT_TRUE(logged("VerifyDirs is used."));
    EXPECT_TRUE(logged(path("sub/deep/d.txt") + " is valid"));
}

TEST_F(ManifestBodyTest, ChangesOnDiskGiveTheWorstStatus)
{
    // The expected sets hold names relative to the update directory, because the absolute paths
    // are known only once the folder for the case has been made.
    struct Case {
        const char* name;
        std::function<void(ManifestBodyTest&)> change;
        int code;
        std::set<std::string> mismatched, missing, extra;
    };
    // The code reports the most serious finding, a mismatch before a missing entry before an extra
    // one, while the lists keep all findings. A folder takes on the trouble inside it: a missing
    // "sub/c.txt" puts "sub" on the missing list too. An unlisted folder such as "newtop" is
    // reported as one entry without its contents. A folder in place of "a.txt" shows up twice, as
    // a mismatch and as an extra entry.
    const Case cases[] = {
        {"changed file", [](ManifestBodyTest& t) { t.put("b.txt", "betA"); }, KORA2_ERR_HASH_MISMATCH,
         {"b.txt"}, {}, {}},
        {"missing file", [](ManifestBodyTest& t) { ::unlink(t.path("sub/c.txt").c_str()); },
         KORA2_ERR_FILE_NOT_FOUND, {}, {"sub/c.txt", "sub"}, {}},
        {"changed beats missing",
         [](ManifestBodyTest& t) {
             t.put("a.txt", "x");
             ::unlink(t.path("b.txt").c_str());
         },
         KORA2_ERR_HASH_MISMATCH, {"a.txt"}, {"b.txt"}, {}},
        {"subfolder with only missing files is missing",
         [](ManifestBodyTest& t) { ::unlink(t.path("sub/deep/d.txt").c_str()); }, KORA2_ERR_FILE_NOT_FOUND, {},
         {"sub/deep/d.txt", "sub/deep", "sub"}, {}},
        {"extra file in a listed subfolder", [](ManifestBodyTest& t) { t.put("sub/new.txt", "n"); },
         KORA2_ERR_EXTRA_FILES, {}, {}, {"sub/new.txt", "sub"}},
        {"extra folder in a listed subfolder", [](ManifestBodyTest& t) { t.folder->makeDirs("sub/newdir"); },
         KORA2_ERR_EXTRA_FILES, {}, {}, {"sub/newdir", "sub"}},
        {"extra file at the top", [](ManifestBodyTest& t) { t.put("top.txt", "t"); }, KORA2_ERR_EXTRA_FILES, {}, {},
         {"top.txt"}},
        {"extra folder at the top", [](ManifestBodyTest& t) { t.put("newtop/in.txt", "i"); }, KORA2_ERR_EXTRA_FILES,
         {}, {}, {"newtop"}},
        {"hidden file at the top", [](ManifestBodyTest& t) { t.put(".hidden", "h"); }, KORA2_ERR_EXTRA_FILES, {}, {},
         {".hidden"}},
        {"hidden file in a listed subfolder", [](ManifestBodyTest& t) { t.put("sub/deep/.hidden", "h"); },
         KORA2_ERR_EXTRA_FILES, {}, {}, {"sub/deep/.hidden", "sub/deep", "sub"}},
        {"extra file beside a missing one",
         [](ManifestBodyTest& t) {
             t.put("top.txt", "t");
             ::unlink(t.path("b.txt").c_str());
         },
         KORA2_ERR_FILE_NOT_FOUND, {}, {"b.txt"}, {"top.txt"}},
        {"folder in place of a file", [](ManifestBodyTest& t) {
             ::unlink(t.path("a.txt").c_str());
             t.folder->makeDirs("a.txt");
         },
         KORA2_ERR_HASH_MISMATCH, {"a.txt"}, {}, {"a.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an unchanged directory, so changes do not add up.
        fresh();
        c.change(*this);
        logLines.clear();
        EXPECT_EQ(verify(fullBody()), c.code);
        // Runs after fresh(), so path() already refers to this case's folder.
        auto full = [this](const std::set<std::string>& relative) {
            std::set<std::string> result;
            for (const std::string& name : relative)
                result.insert(path(name));
            return result;
        };
        EXPECT_EQ(names(manifest->mismatchedItems), full(c.mismatched));
        EXPECT_EQ(names(manifest->missingItems), full(c.missing));
        EXPECT_EQ(names(manifest->extraItems), full(c.extra));
        // In these cases file names contain a dot and folder names do not, which is how the loop
        // picks the files. The log line is expected for them alone.
        for (const std::string& name : c.missing)
            if (name.find('.') != std::string::npos) {
                EXPECT_TRUE(logged(path(name) + " is missing"));
            }
        // These two folders are on the extra list only because of something inside them, so no
        // line of their own is expected.
        for (const std::string& name : c.extra)
            if (name != "sub" && name != "sub/deep") {
                EXPECT_TRUE(logged("Extra entry: " + path(name)));
            }
    }
}

TEST_F(ManifestBodyTest, FilesModeReportsEveryUnlistedEntry)
{
    // Without dir entries the update directory itself is scanned.
    EXPECT_EQ(verify(body(fileEntry("a.txt", "alpha") + fileEntry("b.txt", "beta"))), KORA2_ERR_EXTRA_FILES);
    // The unlisted folder is one extra entry; the files inside it are not named.
    EXPECT_EQ(names(manifest->extraItems), (std::set<std::string>{path("sub")}));
    EXPECT_EQ(verify(body("")), KORA2_ERR_EXTRA_FILES);
    EXPECT_EQ(names(manifest->extraItems), (std::set<std::string>{path("a.txt"), path("b.txt"), path("sub")}));
    // Names beginning with "." are entries like any other.
    put(".dot", "x");
    // This one lies inside the unlisted folder, so it must not change the result below.
    put("sub/.dot", "y");
    EXPECT_EQ(verify(body(fileEntry("a.txt", "alpha") + fileEntry("b.txt", "beta") + fileEntry(".dot", "x"))),
              KORA2_ERR_EXTRA_FILES);
    EXPECT_EQ(names(manifest->extraItems), (std::set<std::string>{path("sub")}));
    EXPECT_TRUE(logged(path(".dot") + " is valid"));
    // The same directory with ".dot" no longer listed: the file moves from the verified entries to
    // the extra ones.
    EXPECT_EQ(verify(body(fileEntry("a.txt", "alpha") + fileEntry("b.txt", "beta"))), KORA2_ERR_EXTRA_FILES);
    EXPECT_EQ(names(manifest->extraItems), (std::set<std::string>{path(".dot"), path("sub")}));
}

TEST_F(ManifestBodyTest, IgnoredNamesAreNeitherHashedNorReported)
{
    // The three names cover different reasons to be ignored: an unlisted file at the top, an
    // unlisted file inside a listed folder, and a listed file whose content has changed. Without
    // the ignore list the last would be a mismatch and the others extra.
    put("tavelo-mac.mf", "the manifest itself");
    put("sub/skip.txt", "s");
    put("b.txt", "changed");
    manifest->IgnoreName("tavelo-mac.mf");
    manifest->IgnoreName("sub/skip.txt");
    manifest->IgnoreName("b.txt");
    const std::string listed = fileEntry("a.txt", "alpha") + fileEntry("b.txt", "beta") +
                               dirEntry("sub", fileEntry("c.txt", "gamma") + dirEntry("deep", fileEntry("d.txt", "delta")));
    // Listed entries are skipped as well, so the wrong digest for "b.txt" does no harm. The log
    // checks below show that the ignored files were not even mentioned.
    EXPECT_EQ(verify(body(listed)), 0);
    EXPECT_FALSE(logged(path("b.txt")));
    EXPECT_FALSE(logged("skip.txt"));
    // Files mode: the ignored top-level name is not extra either.
    EXPECT_EQ(verify(body(fileEntry("a.txt", "alpha") + fileEntry("tavelo-mac.mf", "other"))), KORA2_ERR_EXTRA_FILES);
    // "b.txt" is absent here although this body does not list it, because it is still ignored. The
    // manifest file is listed with a wrong digest and yet gives no mismatch.
    EXPECT_EQ(names(manifest->extraItems), (std::set<std::string>{path("sub")}));
    EXPECT_EQ(manifest->mismatchedItems, nullptr);
    // NULL empties the list; later names start a new one.
    manifest->IgnoreName(nullptr);
    EXPECT_EQ(manifest->ignoredNames, nullptr);
    // Now "sub" is the only ignored name, so the two files that were hidden before turn up as
    // extra.
    manifest->IgnoreName("sub");
    EXPECT_EQ(verify(body(fileEntry("a.txt", "alpha"))), KORA2_ERR_EXTRA_FILES);
    EXPECT_EQ(names(manifest->extraItems), (std::set<std::string>{path("b.txt"), path("tavelo-mac.mf")}));
}

TEST_F(ManifestBodyTest, FolderNamesAreTakenLiterally)
{
    // "[ab]" is no pattern for "a" and "b"; a trailing "/" changes nothing.
    put("[ab]/in.txt", "listed");
    // Read as a pattern, "[ab]" would match the folder "a" and not itself, and this file would go
    // unnoticed.
    put("[ab]/new.txt", "extra");
    put("a/other.txt", "o");
    // The folder "a" exists only to be matched by mistake. It is ignored so that it does not
    // appear among the extra entries itself.
    manifest->IgnoreName("a");
    const std::string listed = fileEntry("a.txt", "alpha") + fileEntry("b.txt", "beta") +
                               dirEntry("[ab]", fileEntry("in.txt", "listed")) +
                               dirEntry("sub", fileEntry("c.txt", "gamma") + dirEntry("deep", fileEntry("d.txt", "delta")));
    EXPECT_EQ(verify(body(listed)), KORA2_ERR_EXTRA_FILES);
    EXPECT_EQ(names(manifest->extraItems), (std::set<std::string>{path("[ab]/new.txt"), path("[ab]")}));

    // The helper verify() passes the path without a trailing slash, so Verify is called directly
    // here and the old results have to be cleared by hand.
    Manifest::ClearEntries(manifest.get());
    // Adds to the names already ignored, so "a" and "[ab]" are both left out and just "sub"
    // remains extra.
    manifest->IgnoreName("[ab]");
    Cursor cursor(body(fileEntry("a.txt", "alpha") + fileEntry("b.txt", "beta")));
    const std::wstring slashed = wide(folder->path() + "/");
    EXPECT_EQ(manifest->Verify(cursor.get(), slashed.c_str()), KORA2_ERR_EXTRA_FILES);
    // The results must carry the same paths as without the slash, with no doubled separator.
    EXPECT_EQ(names(manifest->extraItems), (std::set<std::string>{path("sub")}));
    EXPECT_EQ(names(manifest->verifiedItems), (std::set<std::string>{path("a.txt"), path("b.txt")}));
}

// What stands where a file or a folder is listed is looked at, not
// followed: a link to a copy with the very bytes could be pointed elsewhere
// after the check, and a FIFO would block the reading for good. Each
// comparison runs in a child process with a time limit, so that one that
// blocks fails instead of stopping the tests.
TEST_F(ManifestBodyTest, LinksAndSpecialFilesInPlaceOfListedEntriesAreMismatches)
{
    // The link cases put their targets here, outside the update directory. The cases refer to it,
    // so it has to outlive them.
    testsupport::TempDir outside("kora2-outside");
    // Builds a change function that removes the entry and lets make put something else at the same
    // path. The returned function runs later, so it holds path and make by value.
    auto replaceWith = [](const std::string& path, const std::function<bool(const char*)>& make) {
        return [path, make](ManifestBodyTest& t) {
            const std::string full = t.path(path);
            std::filesystem::remove_all(full);
            ASSERT_TRUE(make(full.c_str())) << strerror(errno);
        };
    };
    struct Case {
        const char* name;
        std::function<void(ManifestBodyTest&)> change;
        std::set<std::string> mismatched;
        std::string logLine; // the mismatch as logged
    };
    const Case cases[] = {
        {"a FIFO in place of a file", replaceWith("b.txt", [](const char* p) { return ::mkfifo(p, 0644) == 0; }),
         {"b.txt"}, "b.txt is a special file"},
        {"a link to a copy of a file",
         replaceWith("b.txt",
                     [&](const char* p) {
                         // The copy holds the same "beta" that the entry's digest was made from.
                         // Following the link would therefore find a match, and only looking at
                         // the link itself gives the mismatch.
                         return testsupport::writeFile(outside.file("b.txt"), "beta") &&
                                ::symlink(outside.file("b.txt").c_str(), p) == 0;
                     }),
         {"b.txt"}, "b.txt is a symbolic link"},
        {"a link to a copy of a folder",
         [&](ManifestBodyTest& t) {
             // The folder has to be copied before it is removed. The link then leads to identical
             // contents, and just "sub" is expected as a mismatch, without the entries below it.
             outside.makeDirs("sub");
             copyTree(t.path("sub"), outside.file("sub"));
             std::filesystem::remove_all(t.path("sub"));
             ASSERT_EQ(::symlink(outside.file("sub").c_str(), t.path("sub").c_str()), 0);
         },
         {"sub"}, "sub is a symbolic link, not a folder"},
        {"a socket in place of a file",
         replaceWith("a.txt",
                     [](const char* p) {
                         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                         sockaddr_un address{};
                         address.sun_family = AF_UNIX;
                         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p);
                         const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
                         ::close(fd);
                         // Closing the descriptor does not remove the socket's file, so the entry
                         // stays in place for the check.
                         return bound;
                     }),
         {"a.txt"}, "a.txt is a special file"},
        {"a device in place of a file",
         replaceWith("sub/c.txt", [](const char* p) { return ::mknod(p, S_IFCHR | 0644, makedev(1, 3)) == 0; }),
         {"sub/c.txt", "sub"}, "sub/c.txt is a special file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        c.change(*this);
        // Expected and actual outcome are built as text in the same form, for example the code, "
        // mismatched:", the paths and " logged: yes". Both take their names from sorted sets under
        // the same folder, so the order agrees.
        std::string expected = std::to_string(KORA2_ERR_HASH_MISMATCH) + " mismatched:";
        for (const std::string& name : c.mismatched)
            expected += " " + path(name);
        expected += " logged: yes";
        // The result lists and log lines filled in the child are not visible here, so everything
        // of interest is returned as one string. Empty means that it matched.
        const std::string outcome = clibtest::runInChild(
            [&]() -> std::string {
                logLines.clear();
                std::string text = std::to_string(verify(fullBody())) + " mismatched:";
                for (const std::string& name : names(manifest->mismatchedItems))
                    text += " " + name;
                // Missing and extra entries should not occur in these cases. Any that does is
                // added to the text and makes it differ.
                for (const FileItem* list : {manifest->missingItems, manifest->extraItems})
                    for (const std::string& name : names(list))
                        text += " other: " + name;
                text += logged(path(c.logLine)) ? " logged: yes" : " logged: no";
                return text == expected ? std::string() : text;
            },
            std::chrono::seconds(20));
        EXPECT_EQ(outcome, "") << "expected " << expected;
    }
}

TEST_F(ManifestBodyTest, MalformedBodiesAreRefused)
{
    // A genuine digest, so that the cases built on it fail for its changed length or for where the
    // entry stands, and not for a wrong hash.
    const std::string digest = digestOf("alpha");
    struct Case {
        const char* name;
        std::string text;
        int code;
    };
    // Each text has one fault. Dropping two bytes from the full body leaves "sub" and the body
    // unclosed. The entry after the body is well formed and refused just for its place. The name
    // with a NUL is built with an explicit length, since a plain literal would end at "a", and the
    // byte ff does not occur in UTF-8.
    const Case cases[] = {
        {"token of 3 bytes", body("", "abc"), KORA2_ERR_RANDOM_TOKEN},
        {"token of 5 bytes", body("", "abcde"), KORA2_ERR_RANDOM_TOKEN},
        {"digest of 31 bytes", body("(4:file5:a.txt1:0" + atom(digest.substr(0, 31)) + ")"), KORA2_ERR_UNKNOWN_HASH_ID},
        {"digest of 33 bytes", body("(4:file5:a.txt1:0" + atom(digest + "!") + ")"), KORA2_ERR_UNKNOWN_HASH_ID},
        {"name ..", body(fileEntry("..", "alpha")), KORA2_ERR_PARSE_FILE},
        {"name .", body(dirEntry(".", "")), KORA2_ERR_PARSE_FILE},
        {"empty name", body(fileEntry("", "alpha")), KORA2_ERR_PARSE_FILE},
        {"name with a slash", body(fileEntry("sub/c.txt", "gamma")), KORA2_ERR_PARSE_FILE},
        {"dir name leading out", body(dirEntry("../x", "")), KORA2_ERR_PARSE_FILE},
        {"name with a NUL", body(fileEntry(std::string("a\0b", 3), "alpha")), KORA2_ERR_PARSE_FILE},
        {"name not UTF-8", body(fileEntry("a\xff", "alpha")), KORA2_ERR_PARSE_FILE},
        {"unknown entry", body("(4:link5:a.txt1:0)"), KORA2_ERR_PARSE_FILE},
        {"bytes after the body", fullBody() + "(4:file5:e.txt1:0" + atom(digest) + ")", KORA2_ERR_PARSE_FILE},
        {"wrong opening", "(4:bodx(12:random-token4:tok4))", KORA2_ERR_INVALID_DATA},
        {"truncated", fullBody().substr(0, fullBody().size() - 2), KORA2_ERR_FILE_OPEN},
        {"unclosed folder", body("(3:dir3:sub1:0"), KORA2_ERR_FILE_OPEN},
        {"nesting beyond the limit", body(std::string() + [] {
             // Opens 70 folders and closes them all again, so the text is balanced and its depth
             // alone is the reason for the refusal.
             std::string text;
             for (int i = 0; i < 70; ++i)
                 text += "(3:dir1:d1:0";
             for (int i = 0; i < 70; ++i)
                 text += ")";
             return text;
         }()),
         KORA2_ERR_INVALID_S_EXPRESSION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verify(c.text), c.code);
        // Several of these bodies list entries that match the files on disk before the fault is
        // reached. An empty list shows that the whole body is parsed before the comparison begins.
        EXPECT_EQ(manifest->verifiedItems, nullptr) << "nothing is compared after a parse error";
    }
    EXPECT_EQ(manifest->Verify(nullptr, L"/tmp"), KORA2_ERR_PARAM_NULL);
}

} // namespace
} // namespace kora2test
