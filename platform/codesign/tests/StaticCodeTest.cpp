#include "platform/codesign/CodeSignStatus.h"
#include "platform/codesign/StaticCode.h"
#include "platform/codesign/tests/CodesignFixture.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace OM {
namespace {

using namespace OM::Test;

// One trusted anchor with its signer, and a foreign anchor whose signer uses
// the same team name: only the anchor tells them apart.
class StaticCodeTest : public ::testing::Test {
protected:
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

class StaticCodeFileCases : public StaticCodeTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(StaticCodeFileCases, StatusOfTheSignature)
{
    const std::string file = m_work.file("prog");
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
        EXPECT_FALSE(facts.anchorTrusted);
        EXPECT_TRUE(facts.identifier.empty());
    }
}

void signTrusted(const std::string& f, const SigningKit& t, const SigningKit&)
{
    ASSERT_TRUE(signFile(t, f, "com.ombrix.test", "1.4.2"));
}

// A CMS signature made directly with the openssl CLI over the given content.
void signContent(const std::string& f, const SigningKit& t, const std::string& content)
{
    writeFile(f + ".content", content);
    ASSERT_EQ(runProgram({"openssl", "cms", "-sign", "-binary", "-nodetach", "-in", f + ".content", "-signer", t.cert,
                          "-inkey", t.key, "-outform", "DER", "-out", f + ".sig"}),
              0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StaticCodeFileCases,
    ::testing::Values(
        FileCase{"Signed", signTrusted, CodeSignOk},
        FileCase{"Unsigned", [](auto&, auto&, auto&) {}, CodeSignUnsigned},
        FileCase{"ChangedAfterSigning",
                 [](const std::string& f, const SigningKit& t, const SigningKit& u) {
                     signTrusted(f, t, u);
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
                     ASSERT_TRUE(signFile(u, f, "com.ombrix.test", "1.4.2"));
                 },
                 CodeSignNotVerifiable},
        FileCase{"TamperedSignedContent",
                 [](const std::string& f, const SigningKit& t, const SigningKit& u) {
                     signTrusted(f, t, u);
                     std::string sig = readFile(f + ".sig");
                     const auto at = sig.find("1.4.2");
                     ASSERT_NE(at, std::string::npos);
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
    writeFile(m_work.file("empty-anchor.pem"), "");
    EXPECT_EQ(code->readSignature(facts, m_work.file("empty-anchor.pem")), CodeSignNotVerifiable);
}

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
    SignatureFacts facts;
    EXPECT_EQ(code->readSignature(facts, s_trusted.anchor), CodeSignSignatureFailed);
}

TEST_F(StaticCodeTest, PathsThatAreNotCode)
{
    ::mkdir(m_work.file("plain-dir").c_str(), 0700);
    ::mkdir(m_work.file("Empty.app").c_str(), 0700);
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
    auto code = StaticCode::createWithPath(m_work.file("Tool.app/"), status);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->path(), macos + "/Tool");
    SignatureFacts facts;
    EXPECT_EQ(code->readSignature(facts, s_trusted.anchor), CodeSignOk);
}

} // namespace
} // namespace OM
