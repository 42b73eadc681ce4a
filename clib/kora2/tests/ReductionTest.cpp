// Authorisation by tuple reduction, on delegation scenarios written by the
// python3 generator (tests/kora2/kora2_delegation.py): propagation and its
// absence, hashes of keys, time windows, delegation cycles, SDSI names,
// k-of-n subjects, requested tags narrower and wider than the grant, the
// statement codes, and the rules that keep the reduction closed when
// something is missing or fails.
#include "clib/kora2/Reduction.h"
#include "clib/kora2/ReductionTuples.h"
#include "clib/kora2/Verify.h"
#include "clib/kora2/tests/ReductionScenarios.h"
#include "omclm/omclm.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace OMKora2;
using namespace kora2test;

// The name is the fixture prefix, so "propagate" reads propagate.red.acl and its siblings; the
// code is what ReductA must return for them.
struct ScenarioCase {
    const char* name;
    int code;
};

const ScenarioCase kScenarios[] = {
    {"propagate", KORA2_SUCCESS},
    {"no_propagate", KORA2_ERR_NOT_AUTHORIZED},
    {"hash_subject", KORA2_SUCCESS},
    {"expired", KORA2_ERR_NOT_AUTHORIZED},
    {"in_time", KORA2_SUCCESS},
    {"cycle", KORA2_SUCCESS},
    {"long_chain", KORA2_SUCCESS},
    {"chain_not_propagating", KORA2_ERR_NOT_AUTHORIZED},
    {"wrong_signer", KORA2_ERR_NOT_AUTHORIZED},
    {"entry_with_issuer", kTupleEntryWithIssuer},
    {"two_tags", kTupleRepeatedTag},
    {"two_issuers", kTupleRepeatedIssuer},
    {"threshold_met", KORA2_SUCCESS},
    {"threshold_short", KORA2_ERR_NOT_AUTHORIZED},
    {"threshold_cert", KORA2_SUCCESS},
    {"threshold_too_wide", kTupleBadThreshold},
    {"threshold_miscounted", kTupleBadThreshold},
    {"narrower_request", KORA2_SUCCESS},
    {"wider_request", KORA2_ERR_NOT_GRANTED},
    {"name", KORA2_SUCCESS},
    {"name_chain", KORA2_SUCCESS},
    {"name_undefined", KORA2_ERR_NOT_AUTHORIZED},
    {"name_through_signer", KORA2_ERR_NOT_AUTHORIZED},
    {"name_cert_with_tag", kTupleNameCertWithTag},
    {"bad_remaining_name", kTupleBadName},
    {"entry_without_tag", KORA2_ERR_NOT_AUTHORIZED},
    {"cert_without_tag", KORA2_ERR_NOT_AUTHORIZED},
    {"cert_without_issuer", kTupleCertWithoutIssuer},
    {"entry_in_sequence", kTupleEntryOutsideAcl},
};

// GoogleTest finds this overload by argument type and shows the row's name in failure messages;
// without it the row would be printed as raw bytes, pointer included.
void PrintTo(const ScenarioCase& c, std::ostream* out)
{
    *out << c.name;
}

// WithParamInterface adds the row to a fixture that already derives from a GoogleTest class.
// TestWithParam would bring in a second Test base.
class ReductionScenarioTest : public kora2test::Kora2Test, public ::testing::WithParamInterface<ScenarioCase> {};

TEST_P(ReductionScenarioTest, GivesItsCodeAndResult)
{
    const ScenarioCase& c = GetParam();
    const Inputs in = load(c.name, context);
    // The optional window is left out of this check. A null among these four would make ReductA
    // answer KORA2_ERR_INVALID_PARAM and hide that a fixture failed to load.
    ASSERT_TRUE(in.acl && in.seq && in.signer && in.tag);
    EXPECT_EQ(reductA(context, in), c.code);
    // Comparing two booleans ties each log line to its code in both directions: it must appear
    // with that code and must be absent with the others.
    EXPECT_EQ(logged("Resulting acl is empty"), c.code == KORA2_ERR_NOT_AUTHORIZED);
    EXPECT_EQ(logged("Comparition result tag and the requested tag failed: 0"), c.code == KORA2_ERR_NOT_GRANTED);
    // A refusal with a positive code still logs this line, because the reduction itself ran to its
    // end; negative codes must not log it.
    EXPECT_EQ(logged("Reduction is OK."), c.code == 0 || c.code > 0);

    // The engine's own result: the entries that reach the signer.
    const EngineRun run = runScenario(c.name);
    // The engine's code is non-zero only for the negative codes. For "no_propagate" ReductA
    // returns KORA2_ERR_NOT_AUTHORIZED, while the engine returns 0 with the result "(3:acl)", an
    // acl holding nothing but its name.
    EXPECT_EQ(run.code, c.code < 0 ? c.code : 0);
    // Not every scenario needs an expected result: part() gives an empty string when there is no
    // such file, and the comparison is then skipped.
    const std::string expected = part(c.name, "expect");
    if (!expected.empty()) {
        EXPECT_EQ(run.result, expected);
    }
    if (c.code == KORA2_ERR_NOT_AUTHORIZED) {
        EXPECT_EQ(run.result, "(3:acl)");
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ReductionScenarioTest, ::testing::ValuesIn(kScenarios),
                         testsupport::NameOfRow());

class ReductionTest : public kora2test::Kora2Test {};

TEST_F(ReductionTest, MissingInputsAreRefused)
{
    const Inputs in = load("propagate", context);
    // Each of these four calls leaves out exactly one required list, so the refusal can be put
    // down to that argument alone.
    EXPECT_EQ(Verify::ReductA(context, nullptr, in.seq.get(), in.signer.get(), in.tag.get(), nullptr),
              KORA2_ERR_INVALID_PARAM);
    EXPECT_EQ(Verify::ReductA(context, in.acl.get(), nullptr, in.signer.get(), in.tag.get(), nullptr),
              KORA2_ERR_INVALID_PARAM);
    EXPECT_EQ(Verify::ReductA(context, in.acl.get(), in.seq.get(), nullptr, in.tag.get(), nullptr),
              KORA2_ERR_INVALID_PARAM);
    EXPECT_EQ(Verify::ReductA(context, in.acl.get(), in.seq.get(), in.signer.get(), nullptr, nullptr),
              KORA2_ERR_INVALID_PARAM);
    // The complete set succeeds, which shows that the refusals above came from the missing list
    // and not from the scenario.
    EXPECT_EQ(reductA(context, in), KORA2_SUCCESS);

    // In the engine, a missing signer is an error, never "every subject
    // reaches the signer".
    const std::string acl = part("propagate", "acl");
    const std::string seq = part("propagate", "seq");
    const std::string tag = part("propagate", "tag");
    EXPECT_EQ(runEngine(acl, seq, "", tag, "").code, kReductionMissing);
    EXPECT_EQ(runEngine("", seq, part("propagate", "signer"), tag, "").code, kTupleNoAcl);
    ReductionContext engine;
    ASSERT_EQ(CreateReductionContext(&engine, DefaultReductionAllocator()), kReductionOk);
    ExprNode* chain = nullptr;
    ASSERT_EQ(ParseCanonicalNodes(&engine, "(3:acl)", chain), kReductionOk);
    // Made by hand because runEngine cannot make this call: it always passes the address of a
    // result pointer. Here that pointer is null, and one chain serves as both acl and signer.
    EXPECT_EQ(Reduce(&engine, chain, nullptr, chain, nullptr, nullptr, nullptr), kReductionMissing);
    // The chain was passed twice but is still one parsed chain with one owner, so it is released
    // once.
    ReleaseNode(&engine, chain);
    DestroyReductionContext(&engine);
}

TEST_F(ReductionTest, AHashFailureEndsTheReduction)
{
    // The lists are read while the module is still up, so the failure below arises in the
    // reduction and not in the loading.
    const Inputs in = load("propagate", context);
    // The crypto module goes down between the signature checks and the
    // reduction: no key can be registered, so nothing may be granted.
    ASSERT_EQ(omclm_CleanupAtExit(), 0);
    EXPECT_EQ(reductA(context, in), kPrincipalCryptoFailure);
    // Unlike reductA(), this parses its texts again with the module down, and still has to end
    // with the hashing error.
    EXPECT_EQ(runScenario("name").code, kPrincipalCryptoFailure);
    // The module has to come back up before the test ends, as other tests in the same process hash
    // too. The repeated call then shows that the failure did no lasting harm to the context or the
    // lists.
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    EXPECT_EQ(reductA(context, in), KORA2_SUCCESS);
}

// Canonical texts by hand for the statement codes.
std::string atom(const std::string& bytes)
{
    return std::to_string(bytes.size()) + ":" + bytes;
}

// The one-byte moduli 5 and 7 suffice to make two different principals. The hex escapes can stand
// inside the literals because the ')' after each one is no hex digit and ends it.
const std::string kKey = "(10:public-key(3:rsa(1:n1:\x05)(1:e1:\x03)))";
const std::string kKeyA = "(10:public-key(3:rsa(1:n1:\x07)(1:e1:\x03)))";
// The signer is named by hash only. 32 bytes is the length of a SHA-256 digest, and no key has to
// match it: the certificates' subject repeats this same text, so the two are equal.
const std::string kSigner = "(4:hash6:sha256" + atom(std::string(32, 's')) + ")";
// The tag (*) covers whatever is requested, so the tag comparison does not get in the way of the
// rule a case is about.
const std::string kStar = "(3:tag(1:*))";
const std::string kDate = "2027-01-01_00:00:00";

// Wraps the fields in one certificate inside a sequence: cert({"(1:a)", "(1:b)"}) gives
// "(8:sequence(4:cert(1:a)(1:b)))". The fields go in unchecked and in the given order, which lets
// a case repeat one or leave one out.
std::string cert(std::initializer_list<std::string> fields)
{
    std::string text = "(4:cert";
    for (const std::string& field : fields)
        text += field;
    return "(8:sequence" + text + "))";
}

// k and n are expected as finished atoms, not numbers, so that a case can pass a badly encoded one
// such as "[1:n]1:\x01".
std::string kOfN(const std::string& k, const std::string& n, const std::string& members)
{
    return "(7:subject(6:k-of-n" + k + n + members + "))";
}

// An empty valid text means no requested window. Signer and requested tag are not part of the row,
// as the loop uses the same ones for every case.
struct StatementCase {
    const char* name;
    std::string acl;
    std::string seq;
    std::string valid;
    int code;
};

class ReductionStatementTest : public kora2test::Kora2Test {};

TEST_F(ReductionStatementTest, MalformedStatementsHaveTheirCodes)
{
    // The sound chain has two steps: this entry lets kKey delegate, and a certificate issued by
    // kKey names kSigner as its subject.
    const std::string acl = "(3:acl(5:entry(7:subject" + kKey + ")(9:propagate)" + kStar + "))";
    const std::string issuer = "(6:issuer" + kKey + ")";
    const std::string subject = "(7:subject" + kSigner + ")";
    const std::string before = "(10:not-before" + atom(kDate) + ")";
    const std::string after = "(9:not-after" + atom(kDate) + ")";
    // Two well-formed members, so a row can change k or n alone. With "1:\x03" and "1:\x02", the
    // count of 2 agrees with n and only k = 3 is out of range.
    const std::string two = kKeyA + kKeyA;
    // The first and last rows succeed and show that the building blocks are sound. Bounds count
    // together wherever they stand: one not-before on its own and one inside a valid list make
    // two. The zero k goes through atom() because a literal "1:\0" would end at its NUL. The
    // four-byte k has the value 1 but is refused for its length. In the last row cert() already
    // supplies a sequence, so the outer one nests it.
    const StatementCase cases[] = {
        {"sound", acl, cert({issuer, subject, kStar}), "", 0},
        {"issuer an atom", acl, cert({"(6:issuer1:x)", subject, kStar}), "", kTupleBadIssuer},
        {"issuer a name without its name", acl, cert({"(6:issuer(4:name" + kKey + "))", subject, kStar}), "",
         kTupleBadIssuer},
        {"issuer of another form", acl, cert({"(6:issuer(3:foo1:a))", subject, kStar}), "", kTupleBadIssuer},
        {"no subject", acl, cert({issuer, kStar}), "", kTupleBadSubject},
        {"subject an atom", acl, cert({issuer, "(7:subject1:x)", kStar}), "", kTupleBadSubject},
        {"subject a name without names", acl, cert({issuer, "(7:subject(4:name))", kStar}), "", kTupleBadSubject},
        {"subject a name of no principal", acl, cert({issuer, "(7:subject(4:name(3:foo)1:a))", kStar}), "",
         kTupleBadSubject},
        {"subject a name without a byte string", acl, cert({issuer, "(7:subject(4:name" + kKey + "(1:a)))", kStar}),
         "", kTupleBadSubject},
        {"subject of another form", acl, cert({issuer, "(7:subject(3:foo1:a))", kStar}), "", kTupleBadSubject},
        {"relative name without an issuer", "(3:acl(5:entry(7:subject(4:name2:op))" + kStar + "))",
         cert({issuer, subject, kStar}), "", kTupleBadSubject},
        {"subject by an unknown hash", acl, cert({issuer, "(7:subject(4:hash3:md5" + atom("0123456789abcdef") + "))",
                                                  kStar}),
         "", kPrincipalBadAlgorithm},
        {"two subjects", acl, cert({issuer, subject, subject, kStar}), "", kTupleRepeatedSubject},
        {"two propagates", acl, cert({issuer, subject, "(9:propagate)", "(9:propagate)", kStar}), "",
         kTupleRepeatedPropagate},
        {"two not-befores", acl, cert({issuer, subject, kStar, before, "(5:valid" + before + ")"}), "",
         kTupleRepeatedNotBefore},
        {"two not-afters", acl, cert({issuer, subject, kStar, "(5:valid" + after + after + ")"}), "",
         kTupleRepeatedNotAfter},
        {"a bound that is no date", acl, cert({issuer, subject, kStar, "(9:not-after3:abc)"}), "", kTupleBadWindow},
        {"a requested window that is no date", acl, cert({issuer, subject, kStar}), "(5:valid3:abc)",
         kTupleBadWindow},
        {"k of 0", acl, cert({issuer, kOfN(atom(std::string(1, '\0')), "1:\x02", two), kStar}), "", kTupleBadThreshold},
        {"n below k", acl, cert({issuer, kOfN("1:\x03", "1:\x02", two), kStar}), "", kTupleBadThreshold},
        {"k of four bytes", acl, cert({issuer, kOfN(atom(std::string("\0\0\0\1", 4)), "1:\x02", two), kStar}), "",
         kTupleBadThreshold},
        {"k with a hint", acl, cert({issuer, kOfN("[1:n]1:\x01", "1:\x02", two), kStar}), "", kTupleBadThreshold},
        {"a member that is no list", acl, cert({issuer, kOfN("1:\x01", "1:\x02", kKeyA + "1:x"), kStar}), "",
         kTupleBadThreshold},
        {"fewer members than n", acl, cert({issuer, kOfN("1:\x01", "1:\x03", two), kStar}), "",
         kTupleBadThreshold},
        {"more members than n", acl, cert({issuer, kOfN("1:\x01", "1:\x01", two), kStar}), "",
         kTupleBadThreshold},
        {"a member of no principal", acl, cert({issuer, kOfN("1:\x01", "1:\x02", kKeyA + "(3:foo)"), kStar}), "",
         kTupleBadSubject},
        {"an acl list among the certificates", acl, "(8:sequence" + acl + ")", "", kTupleEntryOutsideAcl},
        {"statements nested in lists of their kind", "(3:acl(3:acl(5:entry(7:subject" + kKey + ")(9:propagate)" +
                                                        kStar + ")))",
         "(8:sequence" + cert({issuer, subject, kStar}) + ")", "", 0},
    };
    for (const StatementCase& c : cases) {
        SCOPED_TRACE(c.name);
        const EngineRun run = runEngine(c.acl, c.seq, kSigner, "(3:tag(6:update))", c.valid);
        EXPECT_EQ(run.code, c.code);
        // Code 0 alone is not enough, since the engine also returns it for an empty acl; granted()
        // tells the two apart.
        if (c.code == 0) {
            EXPECT_TRUE(run.granted());
        }
    }
}

TEST_F(ReductionStatementTest, AMemberOutsideItsThresholdIsRefused)
{
    ReductionContext engine;
    ASSERT_EQ(CreateReductionContext(&engine, DefaultReductionAllocator()), kReductionOk);
    ThresholdSlotEntry* slots[3] = {};
    ThresholdRecord threshold = {};
    threshold.k = 1;
    threshold.n = 2;
    threshold.slots = slots;
    AuthTuple member = {};
    // Starts true, so the first refusal has to clear it for the check in the loop to pass.
    bool kept = true;
    // The first row has a position within range, so only its missing threshold can be the reason.
    // Positions 3 and 0 lie just outside 1 to 2, the range for n = 2.
    const struct {
        ThresholdRecord* threshold;
        int16_t position;
    } cases[] = {{nullptr, 1}, {&threshold, 3}, {&threshold, 0}};
    for (const auto& c : cases) {
        member.threshold = c.threshold;
        member.position = c.position;
        EXPECT_EQ(RecordMember(&engine, &member, kept), kTupleBadMember);
        EXPECT_FALSE(kept);
    }
    // A refused member must leave no trace: the slots stay as null as they were set up.
    EXPECT_EQ(slots[1], nullptr);
    EXPECT_EQ(slots[2], nullptr);
    DestroyReductionContext(&engine);
}

} // namespace

namespace {

// Hostile sizes end with a code, and soon: the bound is generous for a
// loaded machine, far below what the work would take unbounded.
struct HostileCase {
    const char* name;
    int code;
};

// The last row is the counterweight: a chain of hundreds must still succeed, so the budget may not
// be lowered to the point where it stops delegations of that size.
const HostileCase kHostile[] = {
    {"threshold_thousand", kTupleBadThreshold},
    {"threshold_explodes", kTupleBudgetSpent},
    {"delegation_thousands", kTupleBudgetSpent},
    {"delegation_hundreds", KORA2_SUCCESS},
};

class ReductionHostileTest : public kora2test::Kora2Test, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(ReductionHostileTest, EndsWithACodeInBoundedTime)
{
    const HostileCase& c = GetParam();
    const Inputs in = load(c.name, context);
    // The signer and tag need no check of their own here: ReductA answers a null one with
    // KORA2_ERR_INVALID_PARAM, a code no row expects.
    ASSERT_TRUE(in.acl && in.seq);
    // Started after load(), so reading and parsing the large fixtures does not count against the
    // bound.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(reductA(context, in), c.code);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

class ReductionDepthTest : public kora2test::Kora2Test {};

TEST_F(ReductionDepthTest, NestingAMillionDeepEndsAtOnce)
{
    // The text is balanced: a million inner lists and the sequence itself take 1,000,001 closing
    // parentheses. Its atoms are well formed too, so the depth is the only thing left to refuse.
    std::string deep = "(8:sequence";
    for (int i = 0; i < 1000000; ++i)
        deep += "(1:a";
    deep += std::string(1000001, ')');
    const auto start = std::chrono::steady_clock::now();
    const EngineRun run = runEngine(part("propagate", "acl"), deep, part("propagate", "signer"),
                                    part("propagate", "tag"), "");
    EXPECT_EQ(run.code, kReductionUnexpectedByte);
    // A bound on a hang, not a speed goal: seconds on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(100));
}

TEST_F(ReductionDepthTest, ThousandsOfEntriesSpendTheSearchBudget)
{
    // Distinct entries are each compared with those before them: the
    // searching, not the number of tuples, is what grows here.
    std::string acl = "(3:acl";
    // The number in the tag keeps the entries distinct, from (6:update1:0) to (6:update4:5999).
    // Comparing each with those before it could take 6000 * 5999 / 2 = 17,997,000 comparisons.
    for (int i = 0; i < 6000; ++i)
        acl += "(5:entry(7:subject" + kKey + ")(3:tag(6:update" + atom(std::to_string(i)) + ")))";
    acl += ")";
    const auto start = std::chrono::steady_clock::now();
    // The sequence has no certificates, and tag and window are missing inputs, so the acl alone
    // uses up the budget.
    EXPECT_EQ(runEngine(acl, "(8:sequence)", kSigner, "", "").code, kTupleBudgetSpent);
    // The budget ends the search; the bound only catches a search without
    // one (seconds on an idle machine, half a minute on a loaded one).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(100));
    // A few hundred are no trouble.
    acl = "(3:acl";
    // Here the subject is kSigner, so the entries reach the signer without a certificate and
    // granted() can hold. 300 entries need at most 300 * 299 / 2 = 44,850 comparisons.
    for (int i = 0; i < 300; ++i)
        acl += "(5:entry(7:subject" + kSigner + ")(3:tag(6:update" + atom(std::to_string(i)) + ")))";
    const EngineRun run = runEngine(acl + ")", "(8:sequence)", kSigner, "", "");
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.granted());
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReductionHostileTest, ::testing::ValuesIn(kHostile), testsupport::NameOfRow());

} // namespace
