/*
 * Tests the requirement language without any real signature: texts go through
 * CodeRequirement::compile, and the result is evaluated against SignatureFacts built by hand. One
 * table holds texts that must compile, each with its verdict on the same facts; another holds
 * texts that must be refused with an error message. The single tests at the end cover nesting
 * depth, facts that lack something and escapes in strings. A change to the grammar or to version
 * comparison should show up as a named row here.
 */
#include "platform/codesign/CodeRequirement.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

namespace OM {
namespace {

// Keys have the form "subject." plus the short field name, as StaticCode's collectSubject writes
// them, and each holds a list because a subject may repeat a field.
SignatureFacts engineFacts()
{
    SignatureFacts f;
    f.identifier = "com.ombrix.engine";
    f.version = "2.5.10";
    f.anchorTrusted = true;
    f.leafFields["subject.OU"] = {"TEAMA"};
    f.leafFields["subject.CN"] = {"Code Signer one"};
    f.leafFields["subject.O"] = {"Ombrix"};
    return f;
}

struct EvalCase {
    const char* name;
    const char* text;
    // Read only by RequirementEvaluation; the malformed rows set it to false because they never
    // yield a requirement to evaluate.
    bool expected;
};

// GoogleTest finds this by argument type and prints the row's name instead of the raw bytes of the
// struct.
void PrintTo(const EvalCase& c, std::ostream* os) { *os << c.name; }

class RequirementEvaluation : public ::testing::TestWithParam<EvalCase> {};

TEST_P(RequirementEvaluation, MatchesFactsOfAVerifiedSignature)
{
    std::string error;
    auto requirement = CodeRequirement::compile(GetParam().text, error);
    // Stops here on a text that does not compile, since the next line dereferences the result.
    ASSERT_TRUE(requirement) << error;
    EXPECT_EQ(requirement->isSatisfiedBy(engineFacts()), GetParam().expected);
}

const char* kSystemForm =
    R"(identifier "com.ombrix.engine" and anchor trusted and certificate leaf[subject.OU] = "TEAMA")";

INSTANTIATE_TEST_SUITE_P(
    Clauses, RequirementEvaluation,
    ::testing::Values(
        EvalCase{"Identifier", R"(identifier "com.ombrix.engine")", true},
        EvalCase{"IdentifierWithEquals", R"(identifier = "com.ombrix.engine")", true},
        EvalCase{"OtherIdentifier", R"(identifier "com.ombrix.gui")", false},
        EvalCase{"IdentifierIsNotAPrefixMatch", R"(identifier "com.ombrix")", false},
        EvalCase{"SystemForm", kSystemForm, true},
        EvalCase{"OtherTeam", R"(identifier "com.ombrix.engine" and certificate leaf[subject.OU] = "TEAMB")", false},
        EvalCase{"LeafCommonName", R"(certificate leaf[subject.CN] = "Code Signer one")", true},
        EvalCase{"AbsentLeafField", R"(certificate leaf[subject.emailAddress] = "a@b")", false},
        EvalCase{"VersionComparesNumerically", R"(info [CFBundleShortVersionString] >= "2.5.9")", true},
        EvalCase{"VersionBelowMinimum", R"(info [CFBundleShortVersionString] >= "2.10")", false},
        EvalCase{"VersionEqualToMinimum", R"(info [CFBundleShortVersionString] >= "2.5.10")", true},
        EvalCase{"MissingComponentIsZero", R"(info [CFBundleShortVersionString] >= "2.5.10.0")", true},
        EvalCase{"VersionGreater", R"(info [CFBundleShortVersionString] > "2.5.10")", false},
        EvalCase{"VersionLess", R"(info [CFBundleShortVersionString] < "3")", true},
        EvalCase{"VersionAtMost", R"(info [CFBundleShortVersionString] <= "2.5")", false},
        EvalCase{"VersionEqual", R"(info [CFBundleShortVersionString] = "2.5.10")", true},
        EvalCase{"SystemFormWithVersionClause",
                 R"(identifier "com.ombrix.engine" and anchor trusted and certificate leaf[subject.OU] = "TEAMA" and info [CFBundleShortVersionString] >= "2.6")",
                 false},
        EvalCase{"Or", R"(identifier "x" or identifier "com.ombrix.engine")", true},
        EvalCase{"AndBindsTighterThanOr", R"(identifier "com.ombrix.engine" or identifier "x" and identifier "y")", true},
        EvalCase{"ParenthesesGroup", R"((identifier "com.ombrix.engine" or identifier "x") and identifier "y")", false},
        EvalCase{"NestedParentheses", R"(((((identifier "com.ombrix.engine")))))", true}),
    testsupport::NameOfRow());

class MalformedRequirement : public ::testing::TestWithParam<EvalCase> {};

// Anything outside the supported language must fail to compile rather than be
// half-understood: an unknown clause never silently widens trust.
TEST_P(MalformedRequirement, FailsClosed)
{
    std::string error;
    EXPECT_FALSE(CodeRequirement::compile(GetParam().text, error));
    EXPECT_FALSE(error.empty());
}

// Several rows start with a complete, valid clause, such as UnbalancedClose and
// TwoClausesWithoutJoin: compile must refuse what is left over and not stop at the first clause it
// understands. In the raw strings a backslash stays a character of the text, so UnknownEscape
// really passes a backslash and an n.
INSTANTIATE_TEST_SUITE_P(
    Texts, MalformedRequirement,
    ::testing::Values(EvalCase{"Empty", "", false}, EvalCase{"Blank", "  \t\n", false},
                      EvalCase{"IdentifierWithoutString", "identifier", false},
                      EvalCase{"UnquotedIdentifier", "identifier com.ombrix.engine", false},
                      EvalCase{"UnterminatedString", R"(identifier "com.ombrix)", false},
                      EvalCase{"UnknownEscape", R"(identifier "a\n")", false},
                      EvalCase{"TrailingAnd", R"(identifier "x" and)", false},
                      EvalCase{"UnknownOperator", R"(identifier "x" xor identifier "y")", false},
                      EvalCase{"OtherAnchor", "anchor apple", false},
                      EvalCase{"UnbalancedOpen", R"(anchor trusted and (identifier "x")", false},
                      EvalCase{"UnbalancedClose", R"(identifier "x"))", false},
                      EvalCase{"RootCertificate", R"(certificate root[subject.OU] = "T")", false},
                      EvalCase{"UnknownLeafField", R"(certificate leaf[subject.XX] = "T")", false},
                      EvalCase{"ExtensionExists", "certificate leaf[field.1.2.840.113635.100.6.1.13] exists", false},
                      EvalCase{"OtherInfoKey", R"(info [CFBundleVersion] >= "1")", false},
                      EvalCase{"NotEqualOperator", R"(info [CFBundleShortVersionString] != "1")", false},
                      EvalCase{"Negation", R"(!identifier "x")", false},
                      EvalCase{"Comment", R"(identifier "x" /* c */)", false},
                      EvalCase{"Entitlement", R"(entitlement ["a"] exists)", false},
                      EvalCase{"DesignatedPrefix", R"(designated => identifier "x")", false},
                      EvalCase{"TwoClausesWithoutJoin", R"(identifier "x" anchor trusted)", false}),
    testsupport::NameOfRow());

TEST(RequirementLimits, DeepNestingIsRefusedWithoutExhaustingTheStack)
{
    const auto nested = [](int depth) {
        // nested(2) gives ((identifier "com.ombrix.engine")), so the brackets balance at every
        // depth and only the depth can be the reason for refusal.
        return std::string(depth, '(') + R"(identifier "com.ombrix.engine")" + std::string(depth, ')');
    };
    std::string error;
    // The depth limit itself is not fixed here, only that it lies at 20 or above and below 100000.
    EXPECT_TRUE(CodeRequirement::compile(nested(20), error)) << error;
    EXPECT_FALSE(CodeRequirement::compile(nested(100000), error));
}

TEST(RequirementFacts, FailsWhenFactsLackWhatTheClauseNeeds)
{
    std::string error;
    // The added clause holds for version 2.5.10, so the full facts satisfy everything and each
    // clause depends on a different fact.
    auto requirement = CodeRequirement::compile(std::string(kSystemForm) +
                                                    R"( and info [CFBundleShortVersionString] >= "1")",
                                                error);
    ASSERT_TRUE(requirement) << error;
    struct Row {
        const char* name;
        // Lambdas without captures convert to a plain function pointer, so the rows need no
        // std::function.
        void (*change)(SignatureFacts&);
    } rows[] = {
        {"untrusted anchor", [](SignatureFacts& f) { f.anchorTrusted = false; }},
        {"no version", [](SignatureFacts& f) { f.version.clear(); }},
        {"no team", [](SignatureFacts& f) { f.leafFields.erase("subject.OU"); }},
        {"empty facts", [](SignatureFacts& f) { f = SignatureFacts{}; }},
    };
    // Shows that the unchanged facts pass; otherwise the refusals below would prove nothing about
    // the missing fact.
    EXPECT_TRUE(requirement->isSatisfiedBy(engineFacts()));
    for (const auto& row : rows) {
        // A fresh copy for each row, so that one row's removal does not carry over and hide the
        // effect of the next.
        SignatureFacts facts = engineFacts();
        row.change(facts);
        EXPECT_FALSE(requirement->isSatisfiedBy(facts)) << row.name;
    }
}

TEST(RequirementStrings, EscapedQuoteAndBackslashArePartOfTheValue)
{
    std::string error;
    // The raw string hands the compiler the escapes as written. The value they stand for has five
    // characters: a, a quote, b, a backslash and c.
    auto requirement = CodeRequirement::compile(R"(identifier "a\"b\\c")", error);
    ASSERT_TRUE(requirement) << error;
    SignatureFacts facts;
    facts.identifier = "a\"b\\c";
    EXPECT_TRUE(requirement->isSatisfiedBy(facts));
}

} // namespace
} // namespace OM
