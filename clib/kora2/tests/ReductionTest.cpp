// Authorisation by tuple reduction, on delegation scenarios written by the
// python3 generator (tests/kora2/kora2_delegation.py): propagation and its
// absence, hashes of keys, time windows, delegation cycles, SDSI names,
// k-of-n subjects, requested tags narrower and wider than the grant, the
// statement codes, and the rules that keep the reduction closed when
// something is missing or fails.
#include "clib/kora2/Reduction.h"
#include "clib/kora2/ReductionTuples.h"
#include "clib/kora2/Verify.h"
#include "clib/kora2/tests/Kora2TestKit.h"
#include "omclm/omclm.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

namespace {

using namespace OMKora2;
using kora2test::Held;

bool haveFixture(const std::string& file)
{
    return std::ifstream(kora2test::fixtureFile(file)).good();
}

// A scenario's files read as library objects.
struct Inputs {
    Held<SExpression> acl, seq, signer, tag, valid;
};

Held<SExpression> parse(const std::string& bytes, Kora2ContextStruct* context)
{
    DExpression* out = nullptr;
    unsigned pos = 0;
    const int result = SExpression::ParseCanonical(out, reinterpret_cast<const unsigned char*>(bytes.data()),
                                                   static_cast<unsigned>(bytes.size()), pos, context);
    EXPECT_EQ(result, KORA2_SUCCESS);
    EXPECT_TRUE(!out || out->IsList());
    return Held<SExpression>(static_cast<SExpression*>(out));
}

Inputs load(const std::string& scenario, Kora2ContextStruct* context)
{
    Inputs in;
    const std::string base = scenario + ".red.";
    in.acl = parse(kora2test::fixture(base + "acl"), context);
    in.seq = parse(kora2test::fixture(base + "seq"), context);
    in.signer = parse(kora2test::fixture(base + "signer"), context);
    in.tag = parse(kora2test::fixture(base + "tag"), context);
    if (haveFixture(base + "valid"))
        in.valid = parse(kora2test::fixture(base + "valid"), context);
    return in;
}

int reductA(Kora2ContextStruct* context, const Inputs& in)
{
    return Verify::ReductA(context, in.acl.get(), in.seq.get(), in.signer.get(), in.tag.get(), in.valid.get());
}

// The engine on canonical texts: its code and the canonical result.
struct EngineRun {
    int code = 0;
    std::string result;
};

EngineRun runEngine(const std::string& acl, const std::string& seq, const std::string& signer,
                    const std::string& tag, const std::string& valid)
{
    EngineRun run;
    ReductionContext engine;
    EXPECT_EQ(CreateReductionContext(&engine, DefaultReductionAllocator()), kReductionOk);
    const std::string* texts[] = {&acl, &seq, &signer, &tag, &valid};
    ExprNode* chains[5] = {};
    for (int i = 0; i < 5 && run.code == 0; ++i) {
        if (!texts[i]->empty())
            run.code = ParseCanonicalNodes(&engine, reinterpret_cast<const unsigned char*>(texts[i]->data()),
                                           static_cast<uint32_t>(texts[i]->size()), chains[i]);
    }
    ExprNode* result = nullptr;
    if (run.code == 0)
        run.code = Reduce(&engine, chains[0], chains[1], chains[2], chains[3], chains[4], &result);
    if (run.code == 0) {
        run.result.resize(ChainCanonicalLength(result));
        EXPECT_TRUE(SerialiseChain(result, reinterpret_cast<unsigned char*>(&run.result[0]),
                                   static_cast<uint32_t>(run.result.size())));
    }
    ReleaseNode(&engine, result);
    for (ExprNode* chain : chains)
        ReleaseNode(&engine, chain);
    DestroyReductionContext(&engine);
    return run;
}

std::string part(const std::string& scenario, const std::string& suffix)
{
    const std::string file = scenario + ".red." + suffix;
    return haveFixture(file) ? kora2test::fixture(file) : std::string();
}

EngineRun runScenario(const std::string& scenario)
{
    return runEngine(part(scenario, "acl"), part(scenario, "seq"), part(scenario, "signer"), part(scenario, "tag"),
                     part(scenario, "valid"));
}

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
};

class ReductionScenarioTest : public kora2test::Kora2Test, public ::testing::WithParamInterface<ScenarioCase> {};

TEST_P(ReductionScenarioTest, GivesItsCodeAndResult)
{
    const ScenarioCase& c = GetParam();
    const Inputs in = load(c.name, context);
    ASSERT_TRUE(in.acl && in.seq && in.signer && in.tag);
    EXPECT_EQ(reductA(context, in), c.code);
    EXPECT_EQ(logged("Resulting acl is empty"), c.code == KORA2_ERR_NOT_AUTHORIZED);
    EXPECT_EQ(logged("Comparition result tag and the requested tag failed: 0"), c.code == KORA2_ERR_NOT_GRANTED);
    EXPECT_EQ(logged("Reduction is OK."), c.code == 0 || c.code > 0);

    // The engine's own result: the entries that reach the signer.
    const EngineRun run = runScenario(c.name);
    EXPECT_EQ(run.code, c.code < 0 ? c.code : 0);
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
    EXPECT_EQ(Verify::ReductA(context, nullptr, in.seq.get(), in.signer.get(), in.tag.get(), nullptr),
              KORA2_ERR_INVALID_PARAM);
    EXPECT_EQ(Verify::ReductA(context, in.acl.get(), nullptr, in.signer.get(), in.tag.get(), nullptr),
              KORA2_ERR_INVALID_PARAM);
    EXPECT_EQ(Verify::ReductA(context, in.acl.get(), in.seq.get(), nullptr, in.tag.get(), nullptr),
              KORA2_ERR_INVALID_PARAM);
    EXPECT_EQ(Verify::ReductA(context, in.acl.get(), in.seq.get(), in.signer.get(), nullptr, nullptr),
              KORA2_ERR_INVALID_PARAM);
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
    EXPECT_EQ(Reduce(&engine, chain, nullptr, chain, nullptr, nullptr, nullptr), kReductionMissing);
    ReleaseNode(&engine, chain);
    DestroyReductionContext(&engine);
}

TEST_F(ReductionTest, AHashFailureEndsTheReduction)
{
    const Inputs in = load("propagate", context);
    // The crypto module goes down between the signature checks and the
    // reduction: no key can be registered, so nothing may be granted.
    ASSERT_EQ(omclm_CleanupAtExit(), 0);
    EXPECT_EQ(reductA(context, in), kPrincipalCryptoFailure);
    EXPECT_EQ(runScenario("name").code, kPrincipalCryptoFailure);
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    EXPECT_EQ(reductA(context, in), KORA2_SUCCESS);
}

} // namespace
