// The generator's delegation scenarios (tests/kora2/kora2_delegation.py)
// as library objects for Verify::ReductA, and as canonical texts run
// through the reduction engine directly.
#pragma once

#include "clib/kora2/SExpression.h"
#include "clib/kora2/tests/Kora2TestKit.h"

#include <string>

namespace kora2test {

struct Inputs {
    Held<OMKora2::SExpression> acl, seq, signer, tag, valid;
};

// A canonical list read into a library object (null when it cannot be).
Held<OMKora2::SExpression> parseList(const std::string& bytes, Kora2ContextStruct* context);
// The scenario's files as objects; valid stays null when it has none.
Inputs load(const std::string& scenario, Kora2ContextStruct* context);
int reductA(Kora2ContextStruct* context, const Inputs& in);

// One of a scenario's files ("acl", "seq", "signer", "tag", "valid",
// "expect"), empty when it has none.
std::string part(const std::string& scenario, const std::string& suffix);

// The engine on canonical texts (an empty text is a missing input): its
// code and, on success, the canonical result.
struct EngineRun {
    int code = 0;
    std::string result;
    bool granted() const { return code == 0 && result != "(3:acl)"; }
};
EngineRun runEngine(const std::string& acl, const std::string& seq, const std::string& signer,
                    const std::string& tag, const std::string& valid);
EngineRun runScenario(const std::string& scenario);

} // namespace kora2test
