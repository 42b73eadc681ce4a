// ACL entries: one entry file, and the collection of a store whose outcome
// does not depend on file-name order, skips damaged files and files or
// folders that another user could write, and reports what it read.
#include "clib/kora2/AclEntry.h"
#include "clib/kora2/tests/Kora2TestKit.h"

#include "tests/support/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kora2test {
namespace {

using OMKora2::AclEntry;
using OMKora2::SExpression;

// Well-formed as an S-expression, but "foo" is no known kind of subject, so reading fails with
// KORA2_ERR_PRINCIPAL and not with a syntax error.
const char kDamaged[] = "(5:entry(7:subject(3:foo)))";

// Gives each test its own temporary global store with an empty "acl" folder that has permissions
// the collection accepts.
class AclTest : public Kora2Test {
protected:
    void SetUp() override
    {
        Kora2Test::SetUp();
        kora2_set_global_directory(context, store.path().c_str());
        ASSERT_EQ(mkdir(aclDir().c_str(), 0755), 0);
    }

    std::string aclDir() const { return store.file("acl"); }
    std::string aclFile(const std::string& name) const { return aclDir() + "/" + name; }

    // The explicit chmod makes the mode exact whatever the umask is. A failed ASSERT here leaves
    // this helper, not the calling test.
    void put(const std::string& path, const std::string& bytes, mode_t mode = 0644)
    {
        ASSERT_TRUE(testsupport::writeFile(path, bytes));
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    // Collects the store: code, entry count, statistics.
    int collect(const std::wstring& extra, unsigned& count, std::string& statistics)
    {
        // Must start as null: Import refuses an out pointer that already holds something.
        SExpression* list = nullptr;
        statistics.clear();
        const int result = AclEntry::Import(list, context, statistics, extra.empty() ? nullptr : extra.c_str());
        Held<SExpression> held(list);
        // The list's first element is the word "acl" itself, so (acl entry entry) counts 3 and
        // holds 2 entries.
        count = list ? list->Count() - 1 : 0;
        if (result != KORA2_SUCCESS) {
            EXPECT_EQ(list, nullptr);
        }
        return result;
    }

    // The converted array belongs to the caller, so it is copied into the string and then deleted.
    static std::wstring wide(const std::string& text)
    {
        wchar_t* converted = OMsysutil::om_atof_copy(text.c_str());
        std::wstring result = converted;
        delete[] converted;
        return result;
    }

    testsupport::TempDir store;
};

TEST_F(AclTest, EntryFilesAreReadIntoTheirParts)
{
    struct Case {
        const char* name;
        std::string bytes;
        int code;
        bool propagate = false;
        bool window = false;
        int generation = 0;
    };
    const std::string key = fixture("issuer.pub");
    const std::string full = fixture("full.acl");
    // The bad stamp has the right layout and fails on the calendar, as February 2024 has 29 days.
    // Surplus bytes and a missing last parenthesis are told apart by their codes.
    const Case cases[] = {
        {"full", full, 0, true, true, 3},
        {"without window", fixture("minimal.acl"), 0, false, false, 0},
        {"hash subject", fixture("hash.acl"), 0, true, false, 0},
        {"threshold subject", fixture("threshold.acl"), 0, false, true, 0},
        {"dsa key", fixture("dsa.acl"), 0, false, false, 0},
        {"version 2", "(5:entry(7:version1:2)(7:subject" + key + ")(3:tag(1:*)))", KORA2_ERR_INVALID_DATA},
        {"unknown subject", kDamaged, KORA2_ERR_PRINCIPAL},
        {"bad stamp", "(5:entry(7:subject" + key + ")(3:tag(1:*))(5:valid(9:not-after19:2024-02-30_00:00:00)))",
         KORA2_ERR_TIME_STAMP},
        {"bytes after the entry", fixture("minimal.acl") + "(3:tag(1:*))", KORA2_ERR_PARSE_FILE},
        {"last parenthesis missing", full.substr(0, full.size() - 1), KORA2_ERR_FILE_OPEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file, so the bare name "case" finds the bytes just
        // written.
        put(aclFile("case.acl"), c.bytes);
        Held<AclEntry> entry(new AclEntry(context));
        ASSERT_EQ(entry->Import(L"case"), c.code) << "the name is completed to the global store's case.acl";
        if (c.code != KORA2_SUCCESS)
            continue;
        EXPECT_NE(entry->GetSubject(), nullptr);
        EXPECT_EQ(entry->Propagate(), c.propagate);
        EXPECT_EQ(entry->NotAfter() != nullptr, c.window);
        EXPECT_EQ(entry->Generation(), c.generation);
        // Exporting the entry must give back the file's bytes exactly, so no part was lost or
        // reordered in reading.
        EXPECT_EQ(canonicalOf(entry.get()), c.bytes);
    }
    Held<AclEntry> missing(new AclEntry(context));
    EXPECT_EQ(missing->Import(wide(store.file("nowhere/x.acl")).c_str()), KORA2_ERR_FILE_OPEN);
    // The cast gives the argument the type const wchar_t*, which selects the Import that takes a
    // name.
    EXPECT_EQ(missing->Import(static_cast<const wchar_t*>(nullptr)), KORA2_ERR_INVALID_PARAM);
}

// Places damaged files before and after valid ones, and in either folder, so that the result
// cannot simply be that of the last file read.
TEST_F(AclTest, CollectionSucceedsWheneverOneEntryWasRead)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> global; // file name, content
        std::vector<std::pair<std::string, std::string>> extra;  // empty: no extra folder
        int code;
        unsigned entries;
    };
    const std::string good = fixture("full.acl");
    const std::string other = fixture("dsa.acl");
    // Entries of both folders add up: a.acl in the global store and x.acl in the extra folder give
    // 2, although z.acl between them is damaged.
    const Case cases[] = {
        {"valid then damaged", {{"a.acl", good}, {"b.acl", kDamaged}}, {}, 0, 1},
        {"damaged then valid", {{"b.acl", kDamaged}, {"c.acl", good}}, {}, 0, 1},
        {"only damaged", {{"b.acl", kDamaged}}, {}, KORA2_ERR_FILE_NOT_FOUND, 0},
        {"empty store", {}, {}, KORA2_ERR_FILE_NOT_FOUND, 0},
        {"other extensions ignored", {{"a.txt", good}, {"b.acl.bak", good}}, {}, KORA2_ERR_FILE_NOT_FOUND, 0},
        {"last global damaged, extra valid", {{"a.acl", good}, {"z.acl", kDamaged}}, {{"x.acl", other}}, 0, 2},
        {"only the extra folder", {}, {{"x.acl", other}, {"y.acl", good}}, 0, 2},
        {"extra folder damaged", {}, {{"x.acl", kDamaged}}, KORA2_ERR_FILE_NOT_FOUND, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh folders for each case keep files of an earlier case out of the count; the root set
        // in SetUp is replaced here.
        testsupport::TempDir extra;
        testsupport::TempDir global;
        kora2_set_global_directory(context, global.path().c_str());
        ASSERT_EQ(mkdir(global.file("acl").c_str(), 0755), 0);
        for (const auto& file : c.global)
            put(global.file("acl/" + file.first), file.second);
        for (const auto& file : c.extra)
            put(extra.file(file.first), file.second);
        unsigned count = 0;
        std::string statistics;
        // Log lines gather over the whole test, so they are dropped here to let the checks below
        // see this case alone.
        logLines.clear();
        EXPECT_EQ(collect(c.extra.empty() ? std::wstring() : wide(extra.path()), count, statistics), c.code);
        EXPECT_EQ(count, c.entries);
        if (c.code == KORA2_SUCCESS) {
            // The expected ending, with its last space, is 15 characters long. The list of entries
            // before it differs from case to case and is left unchecked.
            EXPECT_EQ(statistics.substr(statistics.size() - 15), "\"ACL_found\": 1 ") << statistics;
        } else {
            // Compared as a whole: when nothing could be read, the statistics name no file, not
            // even a damaged one.
            EXPECT_EQ(statistics, "\"ACL_found\": 0 }");
            EXPECT_TRUE(logged("acl entries not found"));
        }
        // Worked out from the case's own files and compared for equality below, so the error must
        // appear for a damaged file and must be absent without one.
        bool damaged = false;
        for (const auto& file : c.global)
            damaged = damaged || file.second == kDamaged;
        for (const auto& file : c.extra)
            damaged = damaged || file.second == kDamaged;
        EXPECT_EQ(logged("KORA2_ERR_PRINCIPAL"), damaged) << "a damaged entry is logged";
    }
}

TEST_F(AclTest, NoStoreAtAllIsNotFound)
{
    // The folder is not created, and a missing folder must give the same code as an empty store.
    kora2_set_global_directory(context, store.file("absent").c_str());
    unsigned count = 0;
    std::string statistics;
    EXPECT_EQ(collect(std::wstring(), count, statistics), KORA2_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(collect(wide(store.file("absent-too")), count, statistics), KORA2_ERR_FILE_NOT_FOUND);
    EXPECT_TRUE(logged("acl entries not found"));
    // Merely a non-null value, not a real SExpression. Import has to refuse it without following
    // it.
    SExpression* notNull = reinterpret_cast<SExpression*>(&count);
    EXPECT_EQ(AclEntry::Import(notNull, context, statistics, nullptr), KORA2_ERR_INVALID_PARAM);
}

TEST_F(AclTest, StatisticsNameEachEntryWithItsFileDigest)
{
    const std::string good = fixture("full.acl");
    const std::string other = fixture("hash.acl");
    put(aclFile("a.acl"), good);
    put(aclFile("b.acl"), other);
    unsigned count = 0;
    std::string statistics;
    ASSERT_EQ(collect(std::wstring(), count, statistics), 0);
    // The digests are taken over the file bytes, and a.acl comes before b.acl. ACL_found is 1 with
    // two entries, so it is a flag and not a count.
    EXPECT_EQ(statistics, "\"ACL_present\": {\"a.acl\": \"" + sha256Hex(good) + "\", \"b.acl\": \"" +
                              sha256Hex(other) + "\"}, \"ACL_found\": 1 ");
    EXPECT_TRUE(logged("Importing acl entries from " + aclDir()));
}

TEST_F(AclTest, EntriesOthersCanWriteAreNotTrusted)
{
    const std::string good = fixture("full.acl");
    const std::string other = fixture("dsa.acl");
    // Files: one written by group or others is skipped, the rest is read.
    put(aclFile("a.acl"), good, 0664);
    // 0664 above lets the group write and 0646 lets others write, so each file breaks the rule
    // through a different bit. With 0600, c.acl is the one left to be read.
    put(aclFile("b.acl"), good, 0646);
    put(aclFile("c.acl"), other, 0600);
    unsigned count = 0;
    std::string statistics;
    ASSERT_EQ(collect(std::wstring(), count, statistics), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(logged("a.acl': the file is writable by another user"));
    EXPECT_TRUE(logged("b.acl': the file is writable by another user"));
    // A skipped file must not appear in the statistics as if it had been used.
    EXPECT_EQ(statistics.find("a.acl"), std::string::npos);

    // A file of another user is not trusted either, nor a folder others can
    // write.
    if (geteuid() == 0) {
        // Changing the owner needs root, hence the condition. The mode is still 0600, so the owner
        // alone makes the file refused, and with c.acl gone the store has no usable entry.
        ASSERT_EQ(chown(aclFile("c.acl").c_str(), 4242, 4242), 0);
        logLines.clear();
        EXPECT_EQ(collect(std::wstring(), count, statistics), KORA2_ERR_FILE_NOT_FOUND);
        EXPECT_TRUE(logged("c.acl': the file is writable by another user"));
    }
    testsupport::TempDir extra;
    put(extra.file("x.acl"), other);
    ASSERT_EQ(chmod(extra.path().c_str(), 0777), 0);
    logLines.clear();
    // Under root, c.acl now has another owner and the extra folder is refused, so nothing is left.
    // For other users c.acl is still read and the call succeeds, though the folder is refused just
    // the same.
    EXPECT_EQ(collect(wide(extra.path()), count, statistics), geteuid() == 0 ? KORA2_ERR_FILE_NOT_FOUND : 0);
    EXPECT_TRUE(logged("': the folder is writable by another user"));
    ASSERT_EQ(chmod(extra.path().c_str(), 0700), 0);
    // With the folder closed to others its x.acl is read. This matters most under root, where it
    // is the sole usable entry.
    EXPECT_EQ(collect(wide(extra.path()), count, statistics), 0);
}

TEST_F(AclTest, GrantedTagIsReadFromTheFirstEntry)
{
    struct Case {
        const char* name;
        std::string text;
        int code;
        std::string tag;
    };
    const std::string hashEntry = fixture("hash.acl");
    // The first case holds two entries and expects the tag of the first. The others vary the
    // optional parts before the tag, which must not shift where it is found.
    const Case cases[] = {
        {"hash subject with propagate", "(3:acl" + hashEntry + fixture("full.acl") + ")", 0, "(3:tag(1:*))"},
        {"with version", fixture("one_entry.aclset"), 0, "(3:tag(1:*))"},
        {"without propagate", "(3:acl" + fixture("minimal.acl") + ")", 0, "(3:tag(3:ftp4:host))"},
        {"not an acl", "(5:entry)", KORA2_ERR_UNEXPECTED_CHAR, ""},
        {"cut short", "(3:acl(5:entry(7:subject", KORA2_ERR_INVALID_S_EXPRESSION, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SExpression* tag = nullptr;
        ASSERT_EQ(AclEntry::ParseTagCanonical(tag, reinterpret_cast<const unsigned char*>(c.text.data()),
                                              static_cast<unsigned>(c.text.size()), context),
                  c.code);
        Held<SExpression> held(tag);
        if (c.code == KORA2_SUCCESS) {
            ASSERT_NE(tag, nullptr);
            EXPECT_EQ(canonicalOf(tag), c.tag);
        } else {
            // Callers such as ReductA free the tag whenever it is not null, so a failed parse must
            // leave it null.
            EXPECT_EQ(tag, nullptr);
        }
    }
}

} // namespace
} // namespace kora2test
