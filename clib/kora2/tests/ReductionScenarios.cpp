/*
 * Feeds a reduction scenario's canonical texts to the code under test by two routes. On one,
 * load() parses the files into library lists and reductA() hands them to Verify::ReductA. On the
 * other, runScenario() passes the raw texts to runEngine(), which parses, reduces and serialises
 * them inside an engine context of its own. Both take the inputs in the order acl, seq, signer,
 * tag, valid.
 */
#include "clib/kora2/tests/ReductionScenarios.h"

#include "clib/kora2/Reduction.h"
#include "clib/kora2/Verify.h"

#include <fstream>

namespace kora2test {

using namespace OMKora2;

namespace {

bool haveFixture(const std::string& file)
{
    return std::ifstream(kora2test::fixtureFile(file)).good();
}

} // namespace

Held<SExpression> parseList(const std::string& bytes, Kora2ContextStruct* context)
{
    DExpression* out = nullptr;
    unsigned pos = 0;
    const int result = SExpression::ParseCanonical(out, reinterpret_cast<const unsigned char*>(bytes.data()),
                                                   static_cast<unsigned>(bytes.size()), pos, context);
    EXPECT_EQ(result, KORA2_SUCCESS);
    // Null passes here because the code check above has already reported the failure; a non-null
    // result must be a list for the unchecked cast below.
    EXPECT_TRUE(!out || out->IsList());
    return Held<SExpression>(static_cast<SExpression*>(out));
}

Inputs load(const std::string& scenario, Kora2ContextStruct* context)
{
    Inputs in;
    const std::string base = scenario + ".red.";
    in.acl = parseList(kora2test::fixture(base + "acl"), context);
    in.seq = parseList(kora2test::fixture(base + "seq"), context);
    in.signer = parseList(kora2test::fixture(base + "signer"), context);
    in.tag = parseList(kora2test::fixture(base + "tag"), context);
    if (haveFixture(base + "valid"))
        in.valid = parseList(kora2test::fixture(base + "valid"), context);
    return in;
}

int reductA(Kora2ContextStruct* context, const Inputs& in)
{
    return Verify::ReductA(context, in.acl.get(), in.seq.get(), in.signer.get(), in.tag.get(), in.valid.get());
}

EngineRun runEngine(const std::string& acl, const std::string& seq, const std::string& signer,
                    const std::string& tag, const std::string& valid)
{
    EngineRun run;
    ReductionContext engine;
    EXPECT_EQ(CreateReductionContext(&engine, DefaultReductionAllocator()), kReductionOk);
    const std::string* texts[] = {&acl, &seq, &signer, &tag, &valid};
    ExprNode* chains[5] = {};
    // Stops at the first text that fails to parse, keeping its code. An empty text leaves its
    // chain null, which is how Reduce sees a missing input.
    for (int i = 0; i < 5 && run.code == 0; ++i) {
        if (!texts[i]->empty())
            run.code = ParseCanonicalNodes(&engine, reinterpret_cast<const unsigned char*>(texts[i]->data()),
                                           static_cast<uint32_t>(texts[i]->size()), chains[i]);
    }
    ExprNode* result = nullptr;
    if (run.code == 0)
        run.code = Reduce(&engine, chains[0], chains[1], chains[2], chains[3], chains[4], &result);
    if (run.code == 0) {
        // The serialiser writes straight into the string, so the string needs its full length
        // first.
        run.result.resize(ChainCanonicalLength(result));
        EXPECT_TRUE(SerialiseChain(result, reinterpret_cast<unsigned char*>(&run.result[0]),
                                   static_cast<uint32_t>(run.result.size())));
    }
    // Reached after failures too, when some pointers are still null; nodes go back before their
    // engine is destroyed.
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

} // namespace kora2test
