// Mutated delegation scenarios: every field of every ACL entry and
// certificate removed, repeated and swapped with its neighbour, and every
// byte of the inputs changed or cut off. The reduction must answer with a
// code or an empty result, never grant what the scenario did not earn, and
// never crash (the test also runs under AddressSanitizer).
#include "clib/kora2/ReductionTuples.h"
#include "clib/kora2/tests/ReductionScenarios.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace OMKora2;
using namespace kora2test;

using Span = std::pair<size_t, size_t>; // [begin, end)

// The end of the canonical item at pos (well-formed generator text).
size_t itemEnd(const std::string& text, size_t pos)
{
    if (text[pos] == '(') {
        ++pos;
        while (text[pos] != ')')
            pos = itemEnd(text, pos);
        return pos + 1;
    }
    if (text[pos] == '[')
        pos = text.find(']', pos) + 1;
    const size_t colon = text.find(':', pos);
    return colon + 1 + std::stoul(text.substr(pos, colon - pos));
}

// The items of the list at pos after its head.
std::vector<Span> children(const std::string& text, size_t pos)
{
    std::vector<Span> spans;
    size_t at = itemEnd(text, pos + 1); // past the head
    while (text[at] != ')') {
        const size_t end = itemEnd(text, at);
        spans.push_back({at, end});
        at = end;
    }
    return spans;
}

// The keyword at the head of the list item (empty for an atom).
std::string headOf(const std::string& text, const Span& span)
{
    if (text[span.first] != '(')
        return std::string();
    const size_t colon = text.find(':', span.first);
    return text.substr(colon + 1, std::stoul(text.substr(span.first + 1, colon - span.first - 1)));
}

struct Mutation {
    std::string text;
    std::string kind;  // "remove", "repeat", "swap"
    std::string field; // head keyword of the mutated field
    std::string label;
};

// Every statement's fields removed, repeated and swapped with the next.
std::vector<Mutation> fieldMutations(const std::string& text)
{
    std::vector<Mutation> out;
    for (const Span& statement : children(text, 0)) {
        const std::vector<Span> fields = children(text, statement.first);
        for (size_t i = 0; i < fields.size(); ++i) {
            const Span& f = fields[i];
            const std::string field = text.substr(f.first, f.second - f.first);
            const std::string head = headOf(text, f);
            const std::string where = "at " + std::to_string(f.first) + " (" + head + ")";
            out.push_back({text.substr(0, f.first) + text.substr(f.second), "remove", head, "remove " + where});
            out.push_back({text.substr(0, f.second) + field + text.substr(f.second), "repeat", head,
                           "repeat " + where});
            if (i + 1 < fields.size()) {
                const Span& g = fields[i + 1];
                out.push_back({text.substr(0, f.first) + text.substr(g.first, g.second - g.first) + field +
                                   text.substr(g.second),
                               "swap", head, "swap " + where});
            }
        }
    }
    return out;
}

// The code repeating a field must give, when the scenario is otherwise
// sound; 1 for fields whose repetition is no error.
int repeatCode(const std::string& field, const std::string& text)
{
    if (field == "issuer")
        return kTupleRepeatedIssuer;
    if (field == "subject")
        return kTupleRepeatedSubject;
    if (field == "propagate")
        return kTupleRepeatedPropagate;
    if (field == "tag")
        return kTupleRepeatedTag;
    if (field == "valid")
        return text.find("10:not-before") != std::string::npos ? kTupleRepeatedNotBefore : kTupleRepeatedNotAfter;
    return 1;
}

// Scenarios that grant, and whose every statement is needed for it.
const char* const kTight[] = {"propagate", "hash_subject", "long_chain", "name", "name_chain", "threshold_cert"};
// Scenarios refused for what they mean (not for their form): no change of
// a field, a byte or a length may make them grant.
// (A requested tag wider than the grant is refused after the reduction,
// which itself grants the narrower tag.)
const char* const kRefused[] = {"no_propagate",   "chain_not_propagating", "wrong_signer",
                                "threshold_short", "name_undefined",       "name_through_signer",
                                "entry_without_tag", "cert_without_tag"};
// Every scenario that ends without an engine error.
const char* const kSound[] = {"propagate",     "no_propagate",   "hash_subject",        "expired",
                              "in_time",       "cycle",          "long_chain",          "chain_not_propagating",
                              "wrong_signer",  "threshold_met",  "threshold_short",     "threshold_cert",
                              "narrower_request", "wider_request", "name",              "name_chain",
                              "name_undefined", "name_through_signer", "entry_without_tag", "cert_without_tag"};

bool contains(const char* const* list, size_t count, const std::string& name)
{
    for (size_t i = 0; i < count; ++i)
        if (name == list[i])
            return true;
    return false;
}

class ReductionMutationTest : public kora2test::Kora2Test, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReductionMutationTest, FieldsRemovedRepeatedOrSwapped)
{
    const std::string name = GetParam();
    const bool tight = contains(kTight, sizeof(kTight) / sizeof(*kTight), name);
    const bool refused = contains(kRefused, sizeof(kRefused) / sizeof(*kRefused), name);
    const EngineRun original = runScenario(name);
    ASSERT_GE(original.code, 0);
    const std::string parts[] = {part(name, "acl"), part(name, "seq")};
    for (int which = 0; which < 2; ++which) {
        for (const Mutation& m : fieldMutations(parts[which])) {
            SCOPED_TRACE((which ? "sequence: " : "acl: ") + m.label);
            const EngineRun run = which ? runEngine(parts[0], m.text, part(name, "signer"), part(name, "tag"),
                                                    part(name, "valid"))
                                        : runEngine(m.text, parts[1], part(name, "signer"), part(name, "tag"),
                                                    part(name, "valid"));
            if (refused) {
                EXPECT_FALSE(run.granted());
            }
            if (m.kind == "swap") {
                // The order of a statement's fields means nothing.
                EXPECT_EQ(run.code, original.code);
                EXPECT_EQ(run.granted(), original.granted());
            } else if (m.kind == "repeat" && repeatCode(m.field, parts[which]) != 1) {
                EXPECT_EQ(run.code, repeatCode(m.field, parts[which]));
            } else if (m.kind == "remove" && tight &&
                       (m.field == "issuer" || m.field == "subject" || m.field == "tag" || m.field == "propagate")) {
                EXPECT_FALSE(run.granted());
            }
        }
    }
}

TEST_P(ReductionMutationTest, BytesChangedOrCutOff)
{
    const std::string name = GetParam();
    const bool refused = contains(kRefused, sizeof(kRefused) / sizeof(*kRefused), name);
    const std::string inputs[] = {part(name, "acl"), part(name, "seq"), part(name, "signer"), part(name, "tag"),
                                  part(name, "valid")};
    for (int which = 0; which < 5; ++which) {
        const std::string& text = inputs[which];
        for (size_t i = 0; i < text.size(); ++i) {
            for (int variant = 0; variant < 3; ++variant) {
                std::string mutated = text;
                if (variant == 0)
                    mutated[i] = static_cast<char>(mutated[i] ^ 0x01);
                else if (variant == 1)
                    mutated[i] = '(';
                else
                    mutated.resize(i);
                std::string changed[5] = {inputs[0], inputs[1], inputs[2], inputs[3], inputs[4]};
                changed[which] = mutated;
                const EngineRun run = runEngine(changed[0], changed[1], changed[2], changed[3], changed[4]);
                if (refused) {
                    EXPECT_FALSE(run.granted()) << "input " << which << " byte " << i << " variant " << variant;
                }
                // A failed run has no result; a successful one has an
                // (acl ...) list.
                EXPECT_TRUE(run.code != 0 ? run.result.empty() : run.result.compare(0, 6, "(3:acl") == 0);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ReductionMutationTest, ::testing::ValuesIn(kSound),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
