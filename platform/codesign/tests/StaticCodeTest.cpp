/*
 * Tests StaticCode on real files signed through the fixture's scripts or directly with openssl.
 * Each test writes a file in its own temporary folder, signs or spoils it, opens it and compares
 * the status of readSignature or checkValidity. The anchor is passed explicitly each time, so the
 * configured one plays no part. The later tests cover the digest store, which is shared by the
 * whole process and must therefore be reset after each of them.
 */
#include "platform/codesign/CodeDigestStore.h"
#include "platform/codesign/CodeSignStatus.h"
#include "platform/codesign/StaticCode.h"
#include "platform/codesign/tests/CodesignFixture.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace OM {
namespace {

using namespace OM::Test;

// One trusted anchor with its signer, and a foreign anchor whose signer uses
// the same team name: only the anchor tells them apart.
class StaticCodeTest : public ::testing::Test {
protected:
    // Keys are made once per suite because each kit means running child processes. The classes
    // derived from this one are suites of their own and run this again.
    static void SetUpTestSuite()
    {
        s_dir = new TempDir();
        ::mkdir(s_dir->file("trusted").c_str(), 0700);
        ::mkdir(s_dir->file("foreign").c_str(), 0700);
        s_trusted = makeSigningKit(s_dir->file("trusted"), "TEAMA", "signer");
        s_foreign = makeSigningKit(s_dir->file("foreign"), "TEAMA", "signer");
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        // The static members are shared with the derived suites, so the pointer is cleared until
        // the next suite makes its own folder.
        s_dir = nullptr;
    }

    static TempDir* s_dir;
    static SigningKit s_trusted;
    static SigningKit s_foreign;
    TempDir m_work;
};

TempDir* StaticCodeTest::s_dir = nullptr;
SigningKit StaticCodeTest::s_trusted;
SigningKit StaticCodeTest::s_foreign;

struct FileCase {
    const char* name;
    // Prepares m_work/"prog" (and its signature) with the kits.
    std::function<void(const std::string& file, const SigningKit& trusted, const SigningKit& foreign)> prepare;
    int expectedStatus;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface and not TestWithParam, because StaticCodeTest already brings in the Test base
// class and a second one would be ambiguous.
class StaticCodeFileCases : public StaticCodeTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(StaticCodeFileCases, StatusOfTheSignature)
{
    const std::string file = m_work.file("prog");
    // The literal is split because "\x7fE" would read the E as another hex digit. The length is
    // given because of the zero byte inside: 1 + 16 + 1 + 10 = 28.
    writeFile(file, std::string("\x7f" "ELF program body\0with zeros", 28), true);
    GetParam().prepare(file, s_trusted, s_foreign);

    int status = 1;
    auto code = StaticCode::createWithPath(file, status);
    ASSERT_TRUE(code);
    SignatureFacts facts;
    EXPECT_EQ(code->readSignature(facts, s_trusted.anchor), GetParam().expectedStatus)
        << codeSignStatusText(GetParam().expectedStatus);
    if (GetParam().expectedStatus == CodeSignOk) {
        EXPECT_EQ(facts.identifier, "com.ombrix.test");
        EXPECT_EQ(facts.version, "1.4.2");
        EXPECT_TRUE(facts.anchorTrusted);
        EXPECT_EQ(facts.leafFields["subject.OU"], std::vector<std::string>{"TEAMA"});
    } else {
        // A failed check must leave no facts behind, even when it fails after the JSON has been
        // read.
        EXPECT_FALSE(facts.anchorTrusted);
        EXPECT_TRUE(facts.identifier.empty());
    }
}

void signTrusted(const std::string& f, const SigningKit& t, const SigningKit&)
{
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(signFile(t, f, "com.ombrix.test", "1.4.2"));
}

// A CMS signature made directly with the openssl CLI over the given content.
void signContent(const std::string& f, const SigningKit& t, const std::string& content)
{
    writeFile(f + ".content", content);
    // -nodetach embeds the content, which readSignature needs because it passes no separate data,
    // and -binary keeps its bytes unchanged. This gives validly signed messages whose content the
    // signing script would not produce.
    ASSERT_EQ(runProgram({"openssl", "cms", "-sign", "-binary", "-nodetach", "-in", f + ".content", "-signer", t.cert,
                          "-inkey", t.key, "-outform", "DER", "-out", f + ".sig"}),
              0);
}

// The rows follow the order of the checks in readSignature, which decides the status: no signature
// file gives CodeSignUnsigned, an unreadable message CodeSignBadObjectFormat, altered content
// CodeSignSignatureFailed and an unknown chain CodeSignNotVerifiable. Only then do the JSON and
// the file itself count.
INSTANTIATE_TEST_SUITE_P(
    Files, StaticCodeFileCases,
    ::testing::Values(
        FileCase{"Signed", signTrusted, CodeSignOk},
        FileCase{"Unsigned", [](auto&, auto&, auto&) {}, CodeSignUnsigned},
        FileCase{"ChangedAfterSigning",
                 [](const std::string& f, const SigningKit& t, const SigningKit& u) {
                     signTrusted(f, t, u);
                     // The file grows from 28 to 29 bytes, so the signed size already refuses it
                     // before any hashing.
                     writeFile(f, readFile(f) + "!", true);
                 },
                 CodeSignSignatureFailed},
        FileCase{"SignatureOfAnotherFile",
                 [](const std::string& f, const SigningKit& t, const SigningKit& u) {
                     writeFile(f + "-other", "other program", true);
                     signTrusted(f + "-other", t, u);
                     copyFile(f + "-other.sig", f + ".sig");
                 },
                 CodeSignSignatureFailed},
        FileCase{"ForeignAnchor",
                 [](const std::string& f, const SigningKit&, const SigningKit& u) {
                     // The message itself verifies, as that step ignores the signer's chain; the
                     // chain then finds no issuer in the trusted anchor.
                     ASSERT_TRUE(signFile(u, f, "com.ombrix.test", "1.4.2"));
                 },
                 CodeSignNotVerifiable},
        FileCase{"TamperedSignedContent",
                 [](const std::string& f, const SigningKit& t, const SigningKit& u) {
                     signTrusted(f, t, u);
                     std::string sig = readFile(f + ".sig");
                     const auto at = sig.find("1.4.2");
                     ASSERT_NE(at, std::string::npos);
                     // The JSON stands as plain text inside the DER. A replacement of the same
                     // five bytes keeps the structure readable, so only the signature over the
                     // content fails.
                     sig.replace(at, 5, "9.9.9");
                     writeFile(f + ".sig", sig);
                 },
                 CodeSignSignatureFailed},
        FileCase{"GarbageSignature",
                 [](const std::string& f, auto&, auto&) { writeFile(f + ".sig", "not a signature"); },
                 CodeSignBadObjectFormat},
        FileCase{"ContentNotJson",
                 [](const std::string& f, const SigningKit& t, auto&) { signContent(f, t, "identifier=x"); },
                 CodeSignBadObjectFormat},
        FileCase{"HashNotHex",
                 [](const std::string& f, const SigningKit& t, auto&) {
                     signContent(f, t, R"({"identifier":"com.ombrix.test","version":"1.4.2","sha256":"zz"})");
                 },
                 CodeSignBadObjectFormat},
        FileCase{"FieldOfWrongType",
                 [](const std::string& f, const SigningKit& t, auto&) {
                     // The identifier is read first, and asking for the number 7 as a string
                     // throws.
                     signContent(f, t, R"({"identifier":7,"version":"1.4.2","sha256":"00"})");
                 },
                 CodeSignBadObjectFormat}),
    testsupport::NameOfRow());

TEST_F(StaticCodeTest, MissingAnchorFileTrustsNothing)
{
    const std::string file = m_work.file("prog");
    writeFile(file, "program", true);
    ASSERT_TRUE(signFile(s_trusted, file, "com.ombrix.test", "1.4.2"));
    int status = 0;
    auto code = StaticCode::createWithPath(file, status);
    ASSERT_TRUE(code);
    SignatureFacts facts;
    EXPECT_EQ(code->readSignature(facts, m_work.file("no-anchor.pem")), CodeSignNotVerifiable);
    // An existing file without a certificate must end like a missing one: loadAnchors returns null
    // for both.
    writeFile(m_work.file("empty-anchor.pem"), "");
    EXPECT_EQ(code->readSignature(facts, m_work.file("empty-anchor.pem")), CodeSignNotVerifiable);
}

// One signed file is checked against several requirements. Version 1.4.2 is below 1.10, since 4 <
// 10, but not below 1.4.
TEST_F(StaticCodeTest, RequirementDecidesAfterAValidSignature)
{
    const std::string file = m_work.file("prog");
    writeFile(file, "program", true);
    ASSERT_TRUE(signFile(s_trusted, file, "com.ombrix.test", "1.4.2"));
    int status = 0;
    auto code = StaticCode::createWithPath(file, status);
    ASSERT_TRUE(code);
    struct Row {
        const char* requirement;
        int expected;
    } rows[] = {
        {R"(identifier "com.ombrix.test" and anchor trusted and certificate leaf[subject.OU] = "TEAMA")", CodeSignOk},
        {R"(identifier "com.ombrix.other" and anchor trusted)", CodeSignRequirementFailed},
        {R"(anchor trusted and certificate leaf[subject.OU] = "TEAMB")", CodeSignRequirementFailed},
        {R"(anchor trusted and info [CFBundleShortVersionString] >= "1.10")", CodeSignRequirementFailed},
        {R"(anchor trusted and info [CFBundleShortVersionString] >= "1.4")", CodeSignOk},
    };
    for (const auto& row : rows) {
        std::string error;
        auto requirement = CodeRequirement::compile(row.requirement, error);
        ASSERT_TRUE(requirement) << error;
        EXPECT_EQ(code->checkValidity(*requirement, s_trusted.anchor), row.expected) << row.requirement;
    }
}

// The file is judged as it was opened: replacing the path afterwards with
// another (validly signed) file does not change what is checked.
TEST_F(StaticCodeTest, ChecksTheFileAsOpenedNotTheCurrentPath)
{
    const std::string file = m_work.file("prog");
    writeFile(file, "unsigned program", true);
    int status = 0;
    auto code = StaticCode::createWithPath(file, status);
    ASSERT_TRUE(code);
    writeFile(m_work.file("signed"), "signed program", true);
    ASSERT_TRUE(signFile(s_trusted, m_work.file("signed"), "com.ombrix.test", "1.4.2"));
    ASSERT_EQ(::rename(m_work.file("signed").c_str(), file.c_str()), 0);
    ASSERT_EQ(::rename(m_work.file("signed.sig").c_str(), (file + ".sig").c_str()), 0);
    // The signature is looked up by path and is now the valid one of the new file, but the open
    // descriptor still holds the 16 bytes of "unsigned program" and not the 14 that were signed.
    SignatureFacts facts;
    EXPECT_EQ(code->readSignature(facts, s_trusted.anchor), CodeSignSignatureFailed);
}

TEST_F(StaticCodeTest, PathsThatAreNotCode)
{
    ::mkdir(m_work.file("plain-dir").c_str(), 0700);
    ::mkdir(m_work.file("Empty.app").c_str(), 0700);
    // Each name fails differently: nothing to open, a folder without the .app ending, and a bundle
    // whose Contents/MacOS/Empty does not exist.
    for (const char* name : {"missing", "plain-dir", "Empty.app"}) {
        int status = 0;
        EXPECT_FALSE(StaticCode::createWithPath(m_work.file(name), status)) << name;
        EXPECT_EQ(status, CodeSignStaticCodeNotFound) << name;
    }
}

TEST_F(StaticCodeTest, BundleIsCheckedThroughItsMainExecutable)
{
    const std::string macos = m_work.file("Tool.app/Contents/MacOS");
    ASSERT_EQ(runProgram({"mkdir", "-p", macos}), 0);
    writeFile(macos + "/Tool", "bundle program", true);
    ASSERT_TRUE(signFile(s_trusted, macos + "/Tool", "com.ombrix.test", "1.4.2"));
    int status = 0;
    // The trailing slash must be dropped before the bundle's name is taken, or the name would be
    // empty.
    auto code = StaticCode::createWithPath(m_work.file("Tool.app/"), status);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->path(), macos + "/Tool");
    SignatureFacts facts;
    EXPECT_EQ(code->readSignature(facts, s_trusted.anchor), CodeSignOk);
}

// Digests kept across starts in a store file: believed only from a file
// nobody else can write, and keyed so that any change to a file is seen.
class CodeDigestStoreTest : public StaticCodeTest {
protected:
    void SetUp() override { ::mkdir(m_work.file("store").c_str(), 0700); }
    // Drops the digests this test put into the shared store, so that the next one starts without
    // them.
    void TearDown() override { StaticCode::keepDigestsIn(""); }

    // Computed apart from StaticCode's own hashing, in the same lower-case form, so that it can
    // stand in a store line or be compared with a found digest.
    static std::string sha256Hex(const std::string& data)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
        std::string hex;
        char byte[3];
        for (unsigned int i = 0; i < length; ++i) {
            std::snprintf(byte, sizeof(byte), "%02x", digest[i]);
            hex += byte;
        }
        return hex;
    }
    static FileStamp stampOfPath(const std::string& path)
    {
        FileStamp stamp;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_TRUE(fd >= 0 && FileStamp::of(fd, stamp)) << path;
        ::close(fd);
        return stamp;
    }
    // The line a store keeps for `stamp`.
    static std::string storeLine(const FileStamp& s, const std::string& digest)
    {
        // Order and single spaces must match what CodeDigestStore reads, or the rows that expect a
        // believed store would fail.
        return std::to_string(s.device) + " " + std::to_string(s.inode) + " " + std::to_string(s.size) + " " +
               std::to_string(s.modifiedNs) + " " + std::to_string(s.changedNs) + " " + digest + "\n";
    }
    int check(const std::string& file) const
    {
        int status = 0;
        auto code = StaticCode::createWithPath(file, status);
        SignatureFacts facts;
        return code ? code->readSignature(facts, s_trusted.anchor) : status;
    }

    // Both bodies have 16 bytes, so swapping one for the other passes the size check and only the
    // digest can tell them apart.
    const std::string m_signed = std::string("\x7f" "ELF signed body", 16);
    const std::string m_other = std::string("\x7f" "ELF other  body", 16);
};

// A store entry for the file as it is now, with the digest of the signed
// contents although the file holds others: passes only when the store is
// believed, so it shows which stores are read.
struct StorePlace {
    const char* name;
    std::function<void(const std::string& folder, const std::string& store)> prepare;
    bool believed;
};

void PrintTo(const StorePlace& c, std::ostream* os) { *os << c.name; }

class CodeDigestStorePlaces : public CodeDigestStoreTest, public ::testing::WithParamInterface<StorePlace> {};

TEST_P(CodeDigestStorePlaces, StoreIsBelievedOnlyWhereNobodyElseCanWrite)
{
    const std::string file = m_work.file("prog");
    writeFile(file, m_signed, true);
    ASSERT_TRUE(signFile(s_trusted, file, "com.ombrix.test", "1.4.2"));
    writeFile(file, m_other, true);
    const std::string folder = m_work.file("store");
    const std::string store = folder + "/digests";
    // The stamp is taken after the last write, so the entry matches the file as it now is. If the
    // store is believed, the signed digest is found and the check passes; if not, the file is
    // hashed and its other body fails.
    writeFile(store, storeLine(stampOfPath(file), sha256Hex(m_signed)));
    ::chmod(store.c_str(), 0600);
    GetParam().prepare(folder, store);

    StaticCode::keepDigestsIn(store);
    EXPECT_EQ(check(file), GetParam().believed ? CodeSignOk : CodeSignSignatureFailed);
}

// The first row shows that the forged entry does work where the store is accepted; without it the
// refusals could come from a badly written line.
INSTANTIATE_TEST_SUITE_P(
    Places, CodeDigestStorePlaces,
    ::testing::Values(
        StorePlace{"private_file_in_private_folder", [](const std::string&, const std::string&) {}, true},
        StorePlace{"file_anyone_may_write",
                   [](const std::string&, const std::string& s) { ::chmod(s.c_str(), 0666); }, false},
        StorePlace{"file_its_group_may_write",
                   [](const std::string&, const std::string& s) { ::chmod(s.c_str(), 0620); }, false},
        StorePlace{"folder_anyone_may_write",
                   [](const std::string& f, const std::string&) { ::chmod(f.c_str(), 0777); }, false},
        StorePlace{"link_to_a_private_file",
                   [](const std::string& f, const std::string& s) {
                       ::rename(s.c_str(), (f + "/real").c_str());
                       // The target still has mode 0600 and a private folder, so the link itself
                       // is the only reason to refuse it.
                       ASSERT_EQ(::symlink((f + "/real").c_str(), s.c_str()), 0);
                   },
                   false}),
    testsupport::NameOfRow());

// Whoever can write a file can give it back its size and modification time
// after changing it; the change time still moves, and the kept digest is not
// used for it, neither at the next start nor in the running process.
TEST_F(CodeDigestStoreTest, ChangedFileWithItsTimesRestoredIsHashedAgain)
{
    const std::string file = m_work.file("prog");
    writeFile(file, m_signed, true);
    ASSERT_TRUE(signFile(s_trusted, file, "com.ombrix.test", "1.4.2"));
    const FileStamp original = stampOfPath(file);
    const std::string store = m_work.file("store/digests");
    writeFile(store, storeLine(original, sha256Hex(m_signed)));
    StaticCode::keepDigestsIn(store);
    ASSERT_EQ(check(file), CodeSignOk);

    writeFile(file, m_other, true);
    char when[64];
    // Nine digits with leading zeros: 5 ns past a second must read ".000000005", as ".5" would be
    // half a second and the restored time would differ.
    std::snprintf(when, sizeof(when), "@%lld.%09lld", original.modifiedNs / 1000000000LL,
                  original.modifiedNs % 1000000000LL);
    ASSERT_EQ(runProgram({"touch", "-m", "-d", when, file}), 0);
    const FileStamp changed = stampOfPath(file);
    // With size and modification time proven equal, only the change time is left to show that the
    // file is a different version.
    ASSERT_EQ(changed.size, original.size);
    ASSERT_EQ(changed.modifiedNs, original.modifiedNs);

    EXPECT_EQ(check(file), CodeSignSignatureFailed);
    // Loads the store file again as a new start would. Its entry for the original stamp is still
    // there but must not match the changed file.
    StaticCode::keepDigestsIn(store);
    EXPECT_EQ(check(file), CodeSignSignatureFailed);
}

// What a store learns is in its file for the next start, and the file is
// its user's alone.
TEST_F(CodeDigestStoreTest, KeptDigestsAreFoundByTheNextStart)
{
    const std::string store = m_work.file("store/digests");
    const FileStamp stamp{11, 22, 33, 44, 55};
    // Differs from stamp in the last field alone, so the final lookup shows that this one field is
    // enough to miss.
    const FileStamp other{11, 22, 33, 44, 56};
    {
        // The scope ends the first store before the second is made, so what next finds can only
        // have come from the file.
        CodeDigestStore first;
        first.keepIn(store);
        first.store(stamp, sha256Hex("a"));
    }
    CodeDigestStore next;
    next.keepIn(store);
    std::string digest;
    ASSERT_TRUE(next.find(stamp, digest));
    EXPECT_EQ(digest, sha256Hex("a"));
    EXPECT_FALSE(next.find(other, digest));
    struct stat info {};
    ASSERT_EQ(::stat(store.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

} // namespace
} // namespace OM
