// CRL sequences: reading, validity at a time, trust through the ACL's
// revocation authority, the store (which CRL replaces which, and which tag
// may name a file) and the revocation searches.
#include "clib/kora2/AclEntry.h"
#include "clib/kora2/CrlSequence.h"
#include "clib/kora2/tests/ManifestTestKit.h"

#include <csignal>
#include <ctime>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kora2test {
namespace {

using OMKora2::AclEntry;
using OMKora2::Cert;
using OMKora2::CrlFileDigests;
using OMKora2::CrlSequence;
using OMKora2::SExpression;
using OMKora2::TimeStamp;

// Seconds in a day. stamp() adds multiples of it to the current time, so 31 * kDay means 2678400
// seconds from now.
const time_t kDay = 86400;

// Adds to the store fixture one ACL list that is read during set-up and passed to the trust
// checks, together with helpers that read named sequences, place them in the store and compare
// what the store holds.
class CrlTest : public ManifestStoreTest {
protected:
    // The base set-up has to run first, because the import below works with its context.
    void SetUp() override
    {
        ManifestStoreTest::SetUp();
        std::string statistics;
        SExpression* list = nullptr;
        ASSERT_EQ(AclEntry::Import(list, context, statistics, nullptr), 0);
        acl.reset(list);
    }

    // The list was made with the context, so it is released before the base tear-down runs. Left
    // to the member's destructor, it would be freed only after the base had cleaned up.
    void TearDown() override
    {
        acl.reset();
        ManifestStoreTest::TearDown();
    }

    // Reads a fresh object on each call, so one check cannot leave state behind for the next. A
    // failed import is reported but does not stop the test: the result is then empty, and a caller
    // that goes on to use it should assert it first.
    Held<CrlSequence> sequence(const std::string& name)
    {
        Held<CrlSequence> read;
        EXPECT_EQ(importAs(seqText(name), context, read), 0) << name;
        return read;
    }
    static std::string seqText(const std::string& name) { return testsupport::readFile(manifestFixture("crl/" + name + ".seq")); }

    // The offset is in seconds relative to the clock at the time of the call, negative for the
    // past. Each call makes a new stamp that its caller owns.
    Held<TimeStamp> stamp(time_t offset)
    {
        Held<TimeStamp> made(new TimeStamp(context));
        EXPECT_EQ(made->Set(std::time(nullptr) + offset), 0);
        return made;
    }

    // Stores the named sequence as the store's CRL of its tag.
    void storeAs(const std::string& name)
    {
        store->makeDirs("cert");
        // "damaged" is not a fixture name but stands for a text that breaks off inside the first
        // inner list, so that a stored file exists but cannot be read as a sequence.
        ASSERT_TRUE(testsupport::writeFile(crlStoreFile(), name == "damaged" ? "(8:sequence(3:crl" : seqText(name)));
    }

    // Compares whole contents byte for byte, so a file that is cut short or holds a different CRL
    // of the same tag does not count.
    bool stored(const std::string& name) const
    {
        return testsupport::readFile(crlStoreFile()) == seqText(name);
    }

    // A list of the named sequences.
    Held<SExpression> list(std::initializer_list<const char*> names)
    {
        Held<SExpression> made(new SExpression(context));
        // release() hands each sequence over to the list. If the Held pointer kept it as well, it
        // would be freed twice.
        for (const char* name : names)
            made->Insert(sequence(name).release());
        return made;
    }

    Held<SExpression> acl;
};

TEST_F(CrlTest, SequencesAreReadExactlyAndRefusedWhenDamaged)
{
    const std::string text = seqText("key_listed");
    Held<CrlSequence> read = sequence("key_listed");
    ASSERT_TRUE(read);
    // Exporting what was read must give back the very bytes, so nothing was dropped or normalized
    // on the way in.
    EXPECT_EQ(canonicalOf(read.get()), text);
    EXPECT_EQ(read->GetCrl()->RevokedCerts()->Count(), 1u) << "list1 holds only its name";
    EXPECT_EQ(read->GetCrl()->RevokedKeys()->Count(), 3u);
    EXPECT_EQ(printed(read->GetCert()->Tag(), 1), "(tag (revoke updates))");

    // Everything up to the certificate: the CRL is complete, but the enclosing sequence has
    // neither a certificate nor its closing parenthesis.
    const std::string crlEnd = text.substr(0, text.find("(4:cert"));
    // The offsets cut known heads off a good text. "(8:sequence" is 11 bytes, so substr(11) starts
    // at the CRL list; that head followed by "(3:crl(7:version1:1)" is 31 bytes, so substr(31)
    // continues right after the version, which the case replaces with 2. In the bad time case the
    // hash is well formed ("4:sha1", then 20 bytes), which leaves "3:now" as the fault. Texts that
    // end too early give the file error instead of the invalid data one.
    const struct {
        const char* name;
        std::string bytes;
        int code;
    } cases[] = {
        {"no sequence", text.substr(11), KORA2_ERR_INVALID_DATA},
        {"version 2", "(8:sequence(3:crl(7:version1:2)" + text.substr(31), KORA2_ERR_INVALID_DATA},
        {"item with a bad time",
         "(8:sequence(3:crl(7:version1:1)(5:list1(4:item(4:hash4:sha120:aaaaaaaaaaaaaaaaaaaa)3:now)))",
         KORA2_ERR_TIME_STAMP},
        {"cut after the CRL", crlEnd, KORA2_ERR_FILE_OPEN},
        {"no closing parenthesis", text.substr(0, text.size() - 1), KORA2_ERR_FILE_OPEN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Held<CrlSequence> refused;
        EXPECT_EQ(importAs(c.bytes, context, refused), c.code);
    }
}

// Minus three days lies a day before the start and plus thirty-one days a day past the end. Both
// sides give the same code, so a caller cannot tell from it which bound was missed.
TEST_F(CrlTest, ValidForSigningOnlyInsideBothBounds)
{
    Held<CrlSequence> current = sequence("current"); // two days ago .. thirty days ahead
    EXPECT_EQ(current->VerifyValiditySigning(nullptr), KORA2_ERR_PARAM_NULL);
    EXPECT_EQ(current->VerifyValiditySigning(stamp(0).get()), 0);
    EXPECT_EQ(current->VerifyValiditySigning(stamp(-3 * kDay).get()), KORA2_ERR_NOT_BEFORE_AFTER);
    EXPECT_EQ(current->VerifyValiditySigning(stamp(31 * kDay).get()), KORA2_ERR_NOT_BEFORE_AFTER);
    EXPECT_EQ(sequence("no_before")->VerifyValiditySigning(stamp(0).get()), KORA2_ERR_NOT_BEFORE_AFTER)
        << "a CRL certificate without a not-before is never valid";
}

// The authority tag doubles as the record of a successful check: it is null after reading, set
// once VerifySelf succeeds, and still null after a failed signature check.
TEST_F(CrlTest, TrustComesFromTheRevocationAuthorityOfTheTag)
{
    Held<CrlSequence> current = sequence("current");
    EXPECT_EQ(current->GetCrl()->AuthorityTag(), nullptr);
    EXPECT_EQ(current->VerifySelf(acl.get()), 0);
    ASSERT_NE(current->GetCrl()->AuthorityTag(), nullptr);
    EXPECT_TRUE(logged("that's it, CRL is ready to be used"));

    EXPECT_EQ(sequence("bad_signer")->VerifySelf(acl.get()), KORA2_ERR_SIGNATURE);
    EXPECT_TRUE(logged("VerifySelf failed with KORA2_ERR_SIGNATURE"));
    // The tag has no entry in this ACL, which is reported differently from a signature that does
    // not match.
    EXPECT_EQ(sequence("slash_tag")->VerifySelf(acl.get()), KORA2_ERR_ACL_ENTRY_NOT_FOUND);
    EXPECT_TRUE(logged("VerifySelf cound not find acl with such a tag."));
    // A list with just the head "acl" and no entries. It is refused as a bad parameter, not as an
    // authority that could not be found.
    Held<SExpression> empty;
    {
        SExpression* made = nullptr;
        SExpression::Create(made, "acl", context);
        empty.reset(made);
    }
    EXPECT_EQ(sequence("current")->VerifySelf(empty.get()), KORA2_ERR_INVALID_PARAM);

    // Another CRL under the same certificate: the certified hash differs.
    const std::string listed = seqText("key_listed");
    const std::string certified = seqText("current");
    // The CRL comes from key_listed, the certificate and all that follows it from current. Each
    // half is well formed, so reading succeeds, and the mismatch shows only when VerifySelf
    // compares the hash.
    const std::string spliced = listed.substr(0, listed.find("(4:cert")) + certified.substr(certified.find("(4:cert"));
    Held<CrlSequence> swapped;
    ASSERT_EQ(importAs(spliced, context, swapped), 0);
    EXPECT_EQ(swapped->VerifySelf(acl.get()), KORA2_ERR_SIGNATURE);
    EXPECT_EQ(swapped->GetCrl()->AuthorityTag(), nullptr);
}

TEST_F(CrlTest, TheStoreKeepsTheBetterCrlOfATag)
{
    struct Case {
        const char* name;
        const char* before; // stored first, or null
        const char* offered;
        int code;
        const char* after; // stored afterwards, or null for none
        const char* line;
    };
    // The code tells whether the store ends up with a usable CRL, not whether the offered one was
    // written. Each case that leaves a CRL stored gives 0, even when the offer was older or
    // untrusted; the two errors come from offers refused while the store was empty. A stored CRL
    // that is damaged or not yet valid gives way even to an older offer.
    const Case cases[] = {
        {"empty store takes it", nullptr, "current", 0, "current", "Crl was not found in store, we will put it there."},
        {"newer replaces older", "older", "current", 0, "current",
         "New CRL is valid at least as long as old CRL -> overwrite it."},
        {"older does not replace newer", "current", "older", 0, "current", "Check the signature."},
        {"stored one not yet valid is replaced", "not_yet", "older", 0, "older",
         "Old CRL is not yet valid -> overwrite it."},
        {"one not yet valid replaces nothing", "older", "not_yet", 0, "older", "Check the signature."},
        {"damaged stored one is replaced", "damaged", "current", 0, "current",
         "Crl ((revoke updates)) was not found in CRL store or it was corrupted."},
        {"untrusted one is not stored", nullptr, "bad_signer", KORA2_ERR_SIGNATURE, nullptr,
         "Verification did not pass through, do not overwrite it."},
        {"untrusted one leaves the stored one", "older", "bad_signer", 0, "older",
         "The one which was found in store will be tried."},
        {"unbounded one is not stored", nullptr, "no_before", KORA2_ERR_FILE_NOT_FOUND, nullptr, "Check the signature."},
        {"unbounded one replaces nothing", "older", "no_before", 0, "older", "Check the signature."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(crlStoreFile().c_str());
        // The file of the previous case was removed just above, since the cases share one store. A
        // null name therefore really starts from an empty store.
        if (c.before)
            storeAs(c.before);
        // logged() searches all the lines kept so far, so a line from an earlier case would
        // otherwise satisfy this one.
        logLines.clear();
        EXPECT_EQ(sequence(c.offered)->UpdateStore(acl.get()), c.code);
        if (c.after) {
            EXPECT_TRUE(stored(c.after));
        } else {
            // The file must not exist at all. Comparing contents could not tell a missing file
            // from one that was created and left empty.
            struct stat status;
            EXPECT_NE(::stat(crlStoreFile().c_str(), &status), 0);
        }
        EXPECT_TRUE(logged(c.line)) << c.line;
    }
}

TEST_F(CrlTest, AWriteThatFailsLeavesTheStoredCrlWhole)
{
    storeAs("older");
    Held<CrlSequence> offered = sequence("current");
    // In a child whose files may not grow past 64 bytes, so that writing
    // the newer CRL fails part of the way through.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The size limit applies to the whole process and its hard value cannot be raised again
    // without privilege, so it is set only in the child. The child reports through its exit code,
    // 0 for the expected error, and leaves with _exit so that it runs neither the fixture's
    // tear-down nor the exit handlers it inherited.
    if (child == 0) {
        // Writing past the limit raises SIGXFSZ, which by default ends the process. With the
        // signal ignored the write fails with an error that UpdateStore can return.
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(offered->UpdateStore(acl.get()) == KORA2_ERR_WRITE_FILE ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to read, so that is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was not reported";
    EXPECT_TRUE(stored("older"));
    // Collects every name in the folder, hidden ones included, so that a temporary file left by
    // the failed write would be counted beside the stored CRL.
    std::vector<std::string> names;
    if (DIR* folder = ::opendir(storeFile("cert").c_str())) {
        while (const dirent* entry = ::readdir(folder))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        ::closedir(folder);
    }
    EXPECT_EQ(names.size(), 1u) << "a partial file was left in the store";

    // Without the limit the same update goes through.
    EXPECT_EQ(offered->UpdateStore(acl.get()), 0);
    EXPECT_TRUE(stored("current"));
}

TEST_F(CrlTest, ATagThatIsNoPlainFileNameIsNeitherReadNorWritten)
{
    // The authority of (revoke a/b) is trusted, but its tag would name a
    // path below the store.
    copyTree(manifestFixture("crl"), store->file("acl"));
    ::unlink(storeFile("acl/current.seq").c_str());
    // The fixture's own ACL was read before the copy above, so the list is imported again to
    // include the authority for the tag with the slash.
    SExpression* list = nullptr;
    std::string statistics;
    ASSERT_EQ(AclEntry::Import(list, context, statistics, nullptr), 0);
    Held<SExpression> withSlash(list);
    // With this folder in place the path "(revoke a/b).crl" can really be opened. The refusals
    // below therefore come from the check of the name and not from a missing folder.
    store->makeDirs("cert/(revoke a");
    ASSERT_TRUE(testsupport::writeFile(storeFile("cert/(revoke a/b).crl"), seqText("slash_tag")));

    EXPECT_NE(sequence("slash_tag")->UpdateStore(withSlash.get()), 0);
    EXPECT_TRUE(logged("Crl tag cannot be used as a store name, not written."));
    EXPECT_EQ(testsupport::readFile(storeFile("cert/(revoke a/b).crl")), seqText("slash_tag"));

    // A readable sequence lies at that path and its authority is in the list, yet the load must
    // succeed with nothing found and no digest recorded.
    SExpression* found = nullptr;
    CrlFileDigests digests;
    ASSERT_EQ(CrlSequence::ImportStore(found, withSlash.get(), context, digests, SExpression::STORE_GLOBAL), 0);
    Held<SExpression> held(found);
    EXPECT_EQ(found->Count(), 0u);
    EXPECT_TRUE(digests.empty());
}

// Dots are refused only when they make up the whole name "." or "..", so "..." and ".x" pass. A
// slash anywhere, an empty name and a null pointer are refused.
TEST_F(CrlTest, StoreNamesArePlainFileNames)
{
    const struct {
        const wchar_t* name;
        bool plain;
    } cases[] = {{L"(revoke updates)", true}, {L"...", true},   {L".x", true},     {L"", false},
                 {L".", false},                {L"..", false}, {L"a/b", false}, {L"/", false}};
    for (const auto& c : cases)
        EXPECT_EQ(CrlSequence::IsPlainStoreName(c.name), c.plain) << testing::PrintToString(std::wstring(c.name));
    EXPECT_FALSE(CrlSequence::IsPlainStoreName(nullptr));
}

TEST_F(CrlTest, StoredCrlsOfTheAuthoritiesAreLoadedWithTheirDigests)
{
    // An empty store is no error: the call returns 0 and an empty list, which the caller has to
    // free like a full one.
    SExpression* found = nullptr;
    CrlFileDigests digests;
    ASSERT_EQ(CrlSequence::ImportStore(found, acl.get(), context, digests, SExpression::STORE_GLOBAL), 0);
    Held<SExpression> none(found);
    EXPECT_EQ(found->Count(), 0u);
    EXPECT_TRUE(logged("CRL was not found in CRL store."));

    storeAs("current");
    // The pointer still refers to the list that none now owns, so it is cleared before it serves
    // as an output again.
    found = nullptr;
    ASSERT_EQ(CrlSequence::ImportStore(found, acl.get(), context, digests, SExpression::STORE_GLOBAL), 0);
    Held<SExpression> one(found);
    EXPECT_EQ(found->Count(), 1u);
    ASSERT_EQ(digests.size(), 1u);
    // Each digest entry pairs the file name, without its folder, with the SHA-256 of the stored
    // bytes in hex.
    EXPECT_EQ(digests[0].first, "(revoke updates).crl");
    EXPECT_EQ(digests[0].second, sha256Hex(seqText("current")));
    EXPECT_TRUE(logged("CRL store check for ((revoke updates))."));
    EXPECT_TRUE(logged("CRL ((revoke updates)) was found in CRL store."));

    // Without ACL entries the store's own are read.
    found = nullptr;
    ASSERT_EQ(CrlSequence::ImportStore(found, nullptr, context, digests, SExpression::STORE_GLOBAL), 0);
    Held<SExpression> fromStore(found);
    EXPECT_EQ(found->Count(), 1u);
}

TEST_F(CrlTest, RevocationSearches)
{
    Held<Cert> publisher;
    ASSERT_EQ(importAs(testsupport::readFile(manifestFixture("keys/publisher.cert")), context, publisher), 0);
    ASSERT_NE(publisher->RevocationSpec(), nullptr);
    Held<TimeStamp> now = stamp(0);

    // The publisher key is in list2 of a trusted CRL.
    Held<SExpression> listed = list({"current", "key_listed"});
    // The critical search needs no time window: being listed in a CRL that the ACL trusts is
    // enough for the key to count as revoked.
    EXPECT_EQ(CrlSequence::CheckStatusCritical(acl.get(), listed.get(), nullptr, publisher->GetSubject()),
              KORA2_ERR_KEY_REVOKED);
    bool revoked = false;
    // The return code tells whether the check could be made, and the flag gives its answer. A
    // revoked certificate therefore returns 0 with the flag set.
    EXPECT_EQ(publisher->IsRevoked(revoked, acl.get(), listed.get(), now.get(), now.get()), 0);
    EXPECT_TRUE(revoked);
    EXPECT_EQ(publisher->RevocationStatus(), Cert::CRITICALLY_REVOKED);

    // The same listing signed by a stranger revokes nothing; with no other
    // trusted CRL the certificate could not be checked.
    Held<SExpression> untrusted = list({"bad_signer"});
    EXPECT_EQ(publisher->IsRevoked(revoked, acl.get(), untrusted.get(), now.get(), now.get()), KORA2_ERR_CRL_NOT_FOUND);
    // The flag was still true from the check before, so this also shows that IsRevoked clears it
    // when it returns an error. Callers have to look at the code first, because false here does
    // not mean that the certificate was cleared.
    EXPECT_FALSE(revoked);
    EXPECT_EQ(publisher->RevocationStatus(), Cert::NOT_CHECKED);

    // A trusted CRL that does not list it.
    Held<SExpression> clean = list({"current"});
    EXPECT_EQ(publisher->IsRevoked(revoked, acl.get(), clean.get(), now.get(), now.get()), 0);
    EXPECT_FALSE(revoked);
    EXPECT_EQ(publisher->RevocationStatus(), Cert::NOT_REVOKED);

    // A window after the newest CRL ended is not covered.
    Held<TimeStamp> late = stamp(40 * kDay);
    // The late window lies 40 days ahead, ten days past the end of the current CRL. The search
    // stops earlier here, because no CRL carries the tag it was given.
    EXPECT_EQ(CrlSequence::CheckStatusNonCritical(acl.get(), clean.get(), publisher->RevocationSpec(), publisher.get(),
                                                  late.get(), late.get()),
              KORA2_ERR_CRL_NOT_FOUND)
        << "the revocation list's own name is no CRL tag";
    SExpression* tag = nullptr;
    ASSERT_EQ(SExpression::ParseTagAdvanced(tag, "(revoke updates)", "tag", context), 0);
    Held<SExpression> heldTag(tag);
    // With the matching tag the CRL is found, and now the window is what fails. The same call with
    // the present time succeeds below, so the two codes separate a missing CRL from an outdated
    // one.
    EXPECT_EQ(CrlSequence::CheckStatusNonCritical(acl.get(), clean.get(), tag, publisher.get(), late.get(), late.get()),
              KORA2_ERR_NOT_AFTER);
    EXPECT_EQ(CrlSequence::CheckStatusNonCritical(acl.get(), clean.get(), tag, publisher.get(), now.get(), now.get()), 0);
}

} // namespace
} // namespace kora2test
