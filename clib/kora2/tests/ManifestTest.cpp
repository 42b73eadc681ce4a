// Whole update folders through the C interface, in the order the app
// updater calls it: generated, signed folders that verify, and each way a
// folder, its manifest or its CRLs can be wrong, with the code it gives.
#include "clib/kora2/tests/ManifestTestKit.h"
#include "kora2/kora2manifest.h"
#include "tests/support/Subprocess.h"

#include <sys/stat.h>

#include <ctime>

namespace kora2test {
namespace {

// Tests here start from a generated case that useCase copies into a temporary folder; some then
// change files in the copy or in the store. The verify helper makes a new manifest context on the
// fixture's shared context, runs one verification and returns its code, after which the tests read
// the log lines and the telemetry left on the shared context. The folder pointer is null until
// useCase has run, so that call comes first. ACL entries and stored CRLs live outside the copied
// folder, so changing the folder does not reset them.
const char kManifestName[] = "tavelo-mac.mf";
// A complete parenthesised expression. The unclosed "(update" in the call order test gives no
// manifest context.
const char kTag[] = "(update tavelo)";

// What Debian's python3 json makes of the text: the value of the
// expression over the parsed object d, or "<invalid>".
std::string fromJson(const std::string& text, const std::string& expression)
{
    // The text goes in through standard input, so it needs no quoting, while the expression
    // becomes part of the script. Bad JSON and a missing key both raise an exception in Python,
    // which ends with a non-zero exit code and so yields "<invalid>". Several values separated by
    // commas become arguments of print and come out with spaces between them.
    const testsupport::RunResult run = testsupport::run(
        {"/usr/bin/python3", "-c", "import json,sys\nd=json.loads(sys.stdin.read())\nprint(" + expression + ")"}, text);
    if (run.exitCode != 0)
        return "<invalid>";
    // Drops the newline that print adds, so "32\n" becomes "32". A successful run prints at least
    // that newline, so the size is not zero here.
    return run.out.substr(0, run.out.size() - 1);
}

// The members are public because lambdas in the case tables get a ManifestTest&, and the class of
// a test body could not reach protected members through such a reference.
class ManifestTest : public ManifestStoreTest {
public:
    // Copies a generated case into a folder of this test.
    void useCase(const std::string& name)
    {
        // Each call gives a fresh copy, so changes made for one case do not reach the next. Paths
        // obtained from file() before the call still name the earlier folder.
        folder.reset(new testsupport::TempDir("kora2-update"));
        copyTree(manifestFixture("cases/" + name), folder->path());
    }

    std::string file(const std::string& relative) const { return folder->file(relative); }
    std::string manifestFile() const { return file(kManifestName); }

    // Replaces the first occurrence of from in the manifest.
    void editManifest(const std::string& from, const std::string& to)
    {
        std::string bytes = testsupport::readFile(manifestFile());
        // When the text is missing, the assertion leaves only this helper and the calling test
        // goes on. The edits used below keep the length, such as "4:tok4" to "4:tok5", so the
        // length prefixes in the manifest stay right and the change reaches the check it is meant
        // for.
        const size_t at = bytes.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        bytes.replace(at, from.size(), to);
        ASSERT_TRUE(testsupport::writeFile(manifestFile(), bytes));
    }

    // The updater's calls: create, ignore the manifest, extra ACL folder
    // when given, verify at the time of signing.
    int verify(const std::string& extraAcl = std::string(), std::vector<std::string> ignored = {})
    {
        // Starts at -1 so that the check for 0 also proves that a successful create writes the
        // code.
        int err = -1;
        Kora2ManifestStruct* manifest =
            kora2_manifest_context_create(context, folder->path().c_str(), manifestFile().c_str(), kTag, &err);
        EXPECT_EQ(err, 0);
        if (!manifest)
            return -1;
        // The manifest lies in the folder it describes and cannot hold its own digest, so it is
        // left out of the comparison by name. The list is taken by value, which lets the name be
        // added without touching the caller's table.
        ignored.push_back(kManifestName);
        for (const std::string& name : ignored)
            EXPECT_EQ(kora2_ignore_filename(manifest, name.c_str()), 0);
        if (!extraAcl.empty()) {
            EXPECT_EQ(kora2_set_extra_acl_directory(manifest, extraAcl.c_str()), 0);
        }
        const int result = kora2_verify_manifest(manifest, 0, 0);
        // Telemetry belongs to the shared context, so it can still be read after the manifest
        // context is gone.
        kora2_manifest_context_destroy(manifest);
        return result;
    }

    // Returns a copy, so a text kept from one run can be compared with that of a later run.
    std::string telemetry() const { return context->telemetry; }

    std::unique_ptr<testsupport::TempDir> folder;
};

TEST_F(ManifestTest, ASignedFolderVerifiesWithJsonTelemetry)
{
    useCase("valid");
    EXPECT_EQ(verify(), 0) << telemetry();
    EXPECT_TRUE(logged("VerifyManifest from kora2 is called."));
    EXPECT_TRUE(logged("Verification of " + manifestFile() + " succeeded."));
    EXPECT_TRUE(logged("VerifyDirs is used."));
    EXPECT_TRUE(logged(file("sub/deeper/d.txt") + " is valid"));
    EXPECT_TRUE(logged("Kora telemetry entries after last verification: " + telemetry()));
    const std::string text = telemetry();
    // Python keeps the members in the order of the text, so this checks their order too. Another
    // top-level member would make the expression print False.
    EXPECT_EQ(fromJson(text, "list(d) == ['verified'] and list(d['verified'])"),
              "['manifest', 'ACL_present', 'ACL_found', 'CRL_updated']")
        << text;
    EXPECT_EQ(fromJson(text, "d['verified']['manifest']"), sha256Hex(testsupport::readFile(manifestFile())));
    EXPECT_EQ(fromJson(text, "sorted(d['verified']['ACL_present'])"), "['revoker.acl', 'root.acl']");
    EXPECT_EQ(fromJson(text, "d['verified']['ACL_present']['root.acl']"),
              sha256Hex(testsupport::readFile(storeFile("acl/root.acl"))));
    // repr keeps the quotes of strings: ACL_found must be the number 1, as a string would print as
    // '1'.
    EXPECT_EQ(fromJson(text, "repr(d['verified']['ACL_found']), repr(d['verified']['CRL_updated'])"), "1 ''");
    // Position 1 is just after the opening brace. The parser accepts other spacing, so the exact
    // spacing needs this check on the raw text.
    EXPECT_EQ(text.find("\"verified\": {\"manifest\": \""), 1u) << "the separators of the telemetry text";
}

TEST_F(ManifestTest, FolderChangesGiveTheComparisonCodes)
{
    struct Case {
        const char* name;
        std::function<void(ManifestTest&)> change;
        // Names relative to the update folder, handed to verify in addition to the manifest's own
        // name.
        std::vector<std::string> ignored;
        int code;
    };
    const Case cases[] = {
        {"changed file", [](ManifestTest& t) { testsupport::writeFile(t.file("sub/c.txt"), "C\n"); }, {},
         KORA2_ERR_HASH_MISMATCH},
        {"missing file", [](ManifestTest& t) { ::unlink(t.file("TaveloUpdate.json").c_str()); }, {},
         KORA2_ERR_FILE_NOT_FOUND},
        {"extra file in a listed subfolder",
         [](ManifestTest& t) { testsupport::writeFile(t.file("sub/deeper/new.txt"), "n"); }, {}, KORA2_ERR_EXTRA_FILES},
        {"extra file at the top", [](ManifestTest& t) { testsupport::writeFile(t.file("new.txt"), "n"); }, {},
         KORA2_ERR_EXTRA_FILES},
        {"ignored names are neither hashed nor reported",
         [](ManifestTest& t) {
             testsupport::writeFile(t.file("TaveloUpdate.zip"), "other");
             // A name below a subfolder shows that ignored names are relative paths and not only
             // names at the top.
             testsupport::writeFile(t.file("sub/extra.log"), "x");
         },
         {"TaveloUpdate.zip", "sub/extra.log"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useCase("valid");
        c.change(*this);
        logLines.clear();
        EXPECT_EQ(verify(std::string(), c.ignored), c.code);
        for (const std::string& name : c.ignored) {
            EXPECT_FALSE(logged(file(name))) << name;
        }
    }
}

TEST_F(ManifestTest, BrokenManifestsAreRefusedWithTheirCodes)
{
    struct Case {
        const char* name;
        const char* folder;
        // Empty when the generated folder already has the fault. Editing the signed body gives
        // KORA2_ERR_HASH_MATCH, as the first case shows, so faults such as a 3-byte token have to
        // be signed in to reach their own check.
        std::function<void(ManifestTest&)> change;
        int code;
        const char* line;
    };
    const Case cases[] = {
        {"changed body byte", "flat", [](ManifestTest& t) { t.editManifest("4:tok4", "4:tok5"); },
         KORA2_ERR_HASH_MATCH, "Hash for cert subject does not match."},
        {"version 2", "flat", [](ManifestTest& t) { t.editManifest("(7:version1:1", "(7:version1:2"); },
         KORA2_ERR_MANIFEST_VERSION, "Reading/parsing manifest file failed: "},
        {"type other than plain", "flat", [](ManifestTest& t) { t.editManifest("5:plain", "5:plaid"); },
         KORA2_ERR_MANIFEST_TYPE, "Reading/parsing manifest file failed: "},
        {"one certificate pair only", "one_pair", nullptr, KORA2_ERR_INVALID_DATA, "Reading/parsing manifest file failed"},
        {"object certificate over a key", "object_over_key", nullptr, KORA2_ERR_NOT_OBJECT_CERT,
         "Manifest file does not contain subject."},
        {"second certificate for another key", "second_not_issuer", nullptr, KORA2_ERR_SIGNING_CERT_ORDER,
         "Reading/parsing manifest file failed: "},
        {"random token of 3 bytes", "token3", nullptr, KORA2_ERR_RANDOM_TOKEN, "Verification of files"},
        {"random token of 5 bytes", "token5", nullptr, KORA2_ERR_RANDOM_TOKEN, "Verification of files"},
        {"digest of 31 bytes", "digest31", nullptr, KORA2_ERR_UNKNOWN_HASH_ID, "Verification of files"},
        {"digest of 33 bytes", "digest33", nullptr, KORA2_ERR_UNKNOWN_HASH_ID, "Verification of files"},
        {"file name ..", "name_dotdot", nullptr, KORA2_ERR_PARSE_FILE, "Verification of files"},
        {"folder name .", "name_dot", nullptr, KORA2_ERR_PARSE_FILE, "Verification of files"},
        {"empty file name", "name_empty", nullptr, KORA2_ERR_PARSE_FILE, "Verification of files"},
        {"file name with a slash", "name_slash", nullptr, KORA2_ERR_PARSE_FILE, "Verification of files"},
        {"file name with a NUL", "name_nul", nullptr, KORA2_ERR_PARSE_FILE, "Verification of files"},
        {"signed in the future", "future", nullptr, KORA2_ERR_TIME_STAMP, "Time of signing lies in the future."},
        {"over 32 MiB", "flat",
         [](ManifestTest& t) {
             // 32 * 1024 * 1024 is 33554432, so this is one byte over the limit. truncate extends
             // the file with zero bytes.
             ASSERT_EQ(::truncate(t.manifestFile().c_str(), 33554433), 0);
         },
         KORA2_ERR_OPEN_MANIFEST_FILE, "Manifest file reading failure: "},
        {"no manifest", "flat", [](ManifestTest& t) { ::unlink(t.manifestFile().c_str()); },
         KORA2_ERR_OPEN_MANIFEST_FILE, ", result=6, errno="},
        {"signer only trusted by the extra folder", "extra_acl", nullptr, KORA2_ERR_NOT_AUTHORIZED,
         "Verifying ReductA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useCase(c.folder);
        // Calling an empty std::function would throw.
        if (c.change)
            c.change(*this);
        logLines.clear();
        context->telemetry = "before";
        EXPECT_EQ(verify(), c.code);
        EXPECT_TRUE(logged(c.line)) << c.line;
        if (c.code == KORA2_ERR_OPEN_MANIFEST_FILE) {
            EXPECT_EQ(telemetry(), "") << "a run that read nothing leaves the context's text as it was";
        } else if (c.code != KORA2_ERR_RANDOM_TOKEN && c.code != KORA2_ERR_UNKNOWN_HASH_ID &&
                   c.code != KORA2_ERR_PARSE_FILE) {
            // The error member must carry the same number that verify returned. The token, digest
            // and file name cases are left out of this check.
            EXPECT_EQ(fromJson(telemetry(), "d['verified']['error']"), std::to_string(c.code)) << telemetry();
        }
    }
}

TEST_F(ManifestTest, TheExtraAclFolderTrustsFurtherSigners)
{
    useCase("extra_acl");
    // Without the extra folder the same case gives KORA2_ERR_NOT_AUTHORIZED in the table above, so
    // the argument alone makes the difference.
    EXPECT_EQ(verify(manifestFixture("extra")), 0);
    EXPECT_TRUE(logged("Set extra acl dir is called."));
    EXPECT_EQ(fromJson(telemetry(), "sorted(d['verified']['ACL_present'])"), "['other.acl', 'revoker.acl', 'root.acl']")
        << "both folders' entries in one member";
}

TEST_F(ManifestTest, RevocationChangesTheResult)
{
    struct Case {
        const char* name;
        int code;
        const char* updated; // CRL_updated, or null when the member is missing
        const char* line;
    };
    // The name is also the folder of the case. Storing a CRL and passing the check are separate
    // results: key_revoked fails yet reports "1", while crl_untrusted passes with "0" and stores
    // nothing.
    const Case cases[] = {
        {"crl_valid", 0, "1", "Crl was not found in store, we will put it there."},
        {"crl_expired", KORA2_ERR_CRL_NOT_FOUND, nullptr,
         "Revocation check failed: KORA2_ERR_CRL_NOT_FOUND. CRL in manifest is not valid"},
        {"crl_unbounded", KORA2_ERR_CRL_NOT_FOUND, nullptr,
         "Revocation check failed: KORA2_ERR_CRL_NOT_FOUND. CRL in manifest is not valid"},
        {"key_revoked", KORA2_ERR_KEY_REVOKED, "1", "Cert is CRITICALLY_REVOKED"},
        {"cert_revoked", KORA2_ERR_CERT_REVOKED, "1", "Cert is NON_CRITICALLY_REVOKED"},
        {"cert_revoked_later", 0, "1", "Revocation check passed."},
        {"crl_untrusted", 0, "0", "Crl was not found at all, no way to check revocation."},
    };
    // The stored CRL is removed before each run, since one left by an earlier case would be found
    // in the store and change the outcome.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(crlStoreFile().c_str());
        useCase(c.name);
        logLines.clear();
        EXPECT_EQ(verify(), c.code);
        EXPECT_TRUE(logged(c.line)) << c.line;
        // get returns None for a missing member, where indexing would raise an error and give
        // "<invalid>".
        EXPECT_EQ(fromJson(telemetry(), "d['verified'].get('CRL_updated')"), c.updated ? c.updated : "None")
            << telemetry();
        struct stat status;
        // The file must exist exactly when "1" is expected. The null test comes first because the
        // expired and unbounded cases have no string to index.
        EXPECT_EQ(::stat(crlStoreFile().c_str(), &status) == 0, c.updated && c.updated[0] == '1');
    }
    // A stored CRL is reported by the runs after the one that stored it.
    useCase("crl_valid");
    EXPECT_EQ(verify(), 0);
    // useCase replaces only the update folder, so the CRL stored by the run just before is still
    // there for this one.
    useCase("cert_revoked_later");
    EXPECT_EQ(verify(), 0);
    EXPECT_EQ(fromJson(telemetry(), "list(d['verified']['CRL_present'])"), "['(revoke updates).crl']") << telemetry();
}

TEST_F(ManifestTest, GivenTimesReplaceTheTimeOfSigning)
{
    // Signed a day ago; its certificate was revoked 23 hours ago.
    useCase("cert_revoked_later");
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    auto verifyAt = [this](int64_t notBefore, int64_t notAfter) {
        int err = -1;
        Kora2ManifestStruct* manifest =
            kora2_manifest_context_create(context, folder->path().c_str(), manifestFile().c_str(), kTag, &err);
        // ASSERT_NE cannot be used here because it returns without a value and this lambda returns
        // an int.
        EXPECT_NE(manifest, nullptr);
        kora2_ignore_filename(manifest, kManifestName);
        const int result = kora2_verify_manifest(manifest, notBefore, notAfter);
        kora2_manifest_context_destroy(manifest);
        return result;
    };
    EXPECT_EQ(verifyAt(0, 0), 0) << "revoked after the time of signing";
    // The window runs from 48 hours ago until now and the revocation, 23 hours ago, falls inside
    // it. The run passes, so the start of the window decides and not its end.
    EXPECT_EQ(verifyAt(now - 2 * 86400, now), 0) << "revoked after the window start";
    // The window starts one hour ago, about 22 hours after the revocation.
    EXPECT_EQ(verifyAt(now - 3600, now), KORA2_ERR_CERT_REVOKED) << "revoked before the window start";
}

TEST_F(ManifestTest, WithoutTrustedAclEntriesNothingVerifies)
{
    useCase("flat");
    ::unlink(storeFile("acl/root.acl").c_str());
    ::unlink(storeFile("acl/revoker.acl").c_str());
    EXPECT_EQ(verify(), KORA2_ERR_FILE_NOT_FOUND);
    EXPECT_TRUE(logged("acl entries not found"));
    // Prints ACL_found as 0, error as 5 and then the member names, which shows that ACL_present
    // and CRL_updated are absent when the run stops here.
    EXPECT_EQ(fromJson(telemetry(), "d['verified']['ACL_found'], d['verified']['error'], list(d['verified'])"),
              "0 5 ['manifest', 'ACL_found', 'error']")
        << telemetry();
}

TEST_F(ManifestTest, ManifestContextsFollowTheCallOrder)
{
    useCase("flat");
    int err = -1;
    EXPECT_EQ(kora2_manifest_context_create(context, folder->path().c_str(), nullptr, kTag, &err), nullptr);
    EXPECT_EQ(err, KORA2_ERR_INVALID_PARAM);
    EXPECT_EQ(kora2_manifest_context_create(context, nullptr, manifestFile().c_str(), kTag, &err), nullptr);
    EXPECT_EQ(err, KORA2_ERR_INVALID_PARAM);
    EXPECT_EQ(kora2_manifest_context_create(context, folder->path().c_str(), manifestFile().c_str(), nullptr, &err),
              nullptr);
    EXPECT_EQ(err, KORA2_ERR_INVALID_PARAM);
    // An unclosed tag only has to give some non-zero code, while the null arguments above have a
    // fixed one.
    EXPECT_EQ(kora2_manifest_context_create(context, folder->path().c_str(), manifestFile().c_str(), "(update", &err),
              nullptr);
    EXPECT_NE(err, 0);

    Kora2ManifestStruct* manifest =
        kora2_manifest_context_create(context, folder->path().c_str(), manifestFile().c_str(), kTag, &err);
    ASSERT_NE(manifest, nullptr);
    EXPECT_EQ(kora2_ignore_filename(manifest, "x.txt"), 0);
    // A null name is accepted and returns 0. The manifest's name is given after it, whereas x.txt
    // was named before it and its change is reported below.
    EXPECT_EQ(kora2_ignore_filename(manifest, nullptr), 0);
    EXPECT_EQ(kora2_ignore_filename(manifest, kManifestName), 0);
    // Verified twice: the file is read again and the second run's text stays.
    EXPECT_EQ(kora2_verify_manifest(manifest, 0, 0), 0);
    const std::string first = telemetry();
    testsupport::writeFile(file("x.txt"), "changed");
    EXPECT_EQ(kora2_verify_manifest(manifest, 0, 0), KORA2_ERR_HASH_MISMATCH) << "x.txt is no longer ignored";
    EXPECT_EQ(telemetry(), first) << "the comparison does not enter the telemetry";
    // The context was created before this edit, so the next result shows that verification reads
    // the manifest from disk each time. x.txt is still changed, yet the code is
    // KORA2_ERR_HASH_MATCH, so the signed body is checked before the files are compared.
    editManifest("4:tok4", "4:tok5");
    EXPECT_EQ(kora2_verify_manifest(manifest, 0, 0), KORA2_ERR_HASH_MATCH);
    EXPECT_EQ(fromJson(telemetry(), "d['verified']['error']"), "32");
    kora2_manifest_context_destroy(manifest);
    // Destroying a null context must be harmless, so cleanup code can call it without a check.
    kora2_manifest_context_destroy(nullptr);
}

} // namespace
} // namespace kora2test
