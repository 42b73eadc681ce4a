/*
 * Tests signature requirements from text to verdict: a version clause is added to a requirement,
 * and a file signed during the test is then checked against the result. The tables give a verdict
 * and a log line for each row, since the log is what tells one kind of refusal from another. The
 * signing anchor is state of the whole process, so the fixture sets it before each test and
 * replaces it afterwards.
 */
#include "common/Log.h"
#include "tests/support/LogRecorder.h"
#include "common/VELCodeSignature.h"
#include "platform/codesign/SigningAnchor.h"
#include "platform/codesign/tests/CodesignFixture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sys/stat.h>

namespace {

using namespace OM::Test;

// Collects every log line with its level ("<level> <line>"), so tests can
// check what a refusal reports and how loudly.
class LogCapture {
public:
    bool contains(const std::string& text) const { return m_log.textWithLevels().find(text) != std::string::npos; }
    std::string text() const { return m_log.textWithLevels(); }

private:
    testsupport::LogRecorder m_log;
};

// The requirement text is changed in place, and the return value tells whether the clause went in.
// When either text is missing the requirement stays as it was, which the second and third rows
// show.
TEST(AddVersionCheck, AppendsTheClauseOnlyWhenBothTextsAreGiven)
{
    struct Row {
        const char* requirement;
        const char* minimum;
        bool appended;
        const char* result;
        const char* logLine;
    } rows[] = {
        {R"(identifier "a")", "1.2.3", true, R"(identifier "a" and info [CFBundleShortVersionString] >= "1.2.3")",
         R"(5 addVersionCheckToSignatureRequirement: Using requirement:identifier "a" and info)"},
        {"", "1.2.3", false, "", "3 addVersionCheckToSignatureRequirement: No signature requirement!"},
        {R"(identifier "a")", "", false, R"(identifier "a")",
         "3 addVersionCheckToSignatureRequirement: No min version number given"},
    };
    for (const auto& row : rows) {
        // A new capture for each row keeps lines of an earlier row from satisfying the search.
        LogCapture log;
        std::string requirement = row.requirement;
        EXPECT_EQ(addVersionCheckToSignatureRequirement(requirement, row.minimum), row.appended) << row.requirement;
        EXPECT_EQ(requirement, row.result);
        EXPECT_TRUE(log.contains(row.logLine)) << log.text();
    }
}

// Files signed through the build's signing script with an anchor of our own,
// installed as the process's signing anchor for the test.
class SignatureCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir(m_dir.file("kit").c_str(), 0700);
        m_kit = makeSigningKit(m_dir.file("kit"), "TEAMA", "signer");
        OM::SigningAnchor::setPath(m_kit.anchor);
        m_file = m_dir.file("tool");
        writeFile(m_file, "tool program", true);
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against an
        // unsigned file.
        ASSERT_TRUE(signFile(m_kit, m_file, "com.ombrix.tool", "3.1.0"));
    }
    void TearDown() override { OM::SigningAnchor::setPath(""); }

    TempDir m_dir;
    SigningKit m_kit;
    std::string m_file;
};

TEST_F(SignatureCheck, FileAgainstRequirements)
{
    const std::string base = R"(identifier "com.ombrix.tool" and anchor trusted and certificate leaf[subject.OU] = "TEAMA")";
    struct Row {
        const char* name;
        std::string path;
        std::string requirement;
        const char* minimum;
        bool expected;
        const char* logLine;
    } rows[] = {
        {"signed, requirement met", m_file, base, "3.0", true, ""},
        {"signed, version too low", m_file, base, "3.1.1", false,
         "2 doSignatureCheck: Client validation failed with requirement:"},
        {"another identifier", m_file, R"(identifier "com.ombrix.other" and anchor trusted)", "", false,
         "3 isError: Security error:-67050"},
        {"empty requirement", m_file, "", "3.0", false,
         "1 doSignatureCheck: Configuration error. Invalid clients signature in config."},
        {"malformed requirement", m_file, R"(identifier "com.ombrix.tool" and)", "", false,
         "1 doSignatureCheck: Failed to create signature requirement"},
        {"unsupported clause", m_file, R"(anchor apple generic)", "", false,
         "2 createRequirementRef: 0xfffefa14 "},
        {"missing file", m_dir.file("missing"), base, "", false,
         "2 checkSignatureWithPath: Failed to get security info. error:-67068"},
    };
    for (auto& row : rows) {
        LogCapture log;
        std::string requirement = row.requirement;
        // The return value is not needed here: a row without a minimum keeps its requirement as
        // written. With a minimum, the file's version 3.1.0 meets 3.0 but not 3.1.1.
        addVersionCheckToSignatureRequirement(requirement, row.minimum);
        EXPECT_EQ(checkSignatureWithPath(row.path, requirement), row.expected) << row.name;
        EXPECT_TRUE(log.contains(row.logLine)) << row.name << "\n" << log.text();
    }
}

TEST_F(SignatureCheck, NullCodeFailsWithTheConfigurationLine)
{
    LogCapture log;
    EXPECT_FALSE(doSignatureCheck(nullptr, R"(anchor trusted)"));
    EXPECT_TRUE(log.contains("1 doSignatureCheck: Configuration error. SecStaticCodeRef not available"));
    EXPECT_FALSE(checkSignatureWithProcess(nullptr, R"(anchor trusted)"));
}

TEST_F(SignatureCheck, AnchorIsASettingNotABuiltIn)
{
    // Accepted first with the fixture's anchor, so that the refusals below can be put down to
    // changing it.
    EXPECT_TRUE(checkSignatureWithPath(m_file, "anchor trusted"));
    ::mkdir(m_dir.file("other").c_str(), 0700);
    // The second kit uses the same team and signer names, so a match of names alone is not enough
    // to pass.
    OM::SigningAnchor::setPath(makeSigningKit(m_dir.file("other"), "TEAMA", "signer").anchor);
    EXPECT_FALSE(checkSignatureWithPath(m_file, "anchor trusted"));
    // An anchor file that does not exist leads to a refusal; it does not switch the anchor check
    // off.
    OM::SigningAnchor::setPath(m_dir.file("no-such-anchor.pem"));
    EXPECT_FALSE(checkSignatureWithPath(m_file, "anchor trusted"));
}

} // namespace
