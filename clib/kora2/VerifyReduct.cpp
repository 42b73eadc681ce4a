// Verify::ReductA: the inputs are handed to the reduction engine as
// canonical text, and the engine's result is read back for its first
// entry's tag.
#include "clib/kora2/AclEntry.h"
#include "clib/kora2/Kora2Context.h"
#include "clib/kora2/Reduction.h"
#include "clib/kora2/Verify.h"

#include <cstring>
#include <new>
#include <string>

namespace OMKora2 {

namespace {

const char kVerifyUnit[] = "Verify";
const unsigned kInputs = 5;

// The engine and the texts its nodes point into; the texts go only after
// the engine, in every case.
struct ReductionRun {
    ReductionContext engine = {};
    // Stays false until CreateReductionContext has succeeded; the destructor leaves the engine
    // alone while it is false.
    bool created = false;
    unsigned char* texts[kInputs] = {};
    ExprNode* chains[kInputs] = {};
    ExprNode* result = nullptr;

    // Runs on each return path of ReductA. Nodes are released while their engine still exists,
    // then the engine, and last the texts that the nodes point into.
    ~ReductionRun()
    {
        if (created) {
            ReleaseNode(&engine, result);
            for (ExprNode* chain : chains)
                ReleaseNode(&engine, chain);
            DestroyReductionContext(&engine);
        }
        for (unsigned char* text : texts)
            delete[] text;
    }

    // A null input succeeds and leaves its chain null. ReductA has refused null for the first four
    // inputs, so this serves an absent validity.
    int parse(unsigned index, SExpression* input)
    {
        if (!input)
            return KORA2_SUCCESS;
        unsigned length = 0;
        // The qualified name calls SExpression's own Export even if the object's class overrides
        // it. The text stays in texts[index] because the parsed nodes refer to it.
        const int result = input->SExpression::Export(texts[index], length);
        if (result != KORA2_SUCCESS)
            return result;
        return ParseCanonicalNodes(&engine, texts[index], length, chains[index]);
    }
};

} // namespace

int Verify::ReductA(Kora2ContextStruct* context, SExpression* acl, SExpression* sequence, SExpression* signer,
                    SExpression* requestedTag, SExpression* validity)
{
    // Without a requested tag nothing could be checked against the grant.
    if (!context || !acl || !sequence || !signer || !requestedTag)
        return KORA2_ERR_INVALID_PARAM;
    ReductionRun run;
    int result = CreateReductionContext(&run.engine, DefaultReductionAllocator());
    if (result != kReductionOk)
        return result;
    run.created = true;
    // The order fixes the slots: Reduce below takes chains 0 to 4 as acl, sequence, signer,
    // requested tag and validity.
    SExpression* inputs[kInputs] = {acl, sequence, signer, requestedTag, validity};
    for (unsigned i = 0; i < kInputs && result == KORA2_SUCCESS; ++i)
        result = run.parse(i, inputs[i]);
    if (result != KORA2_SUCCESS)
        return result;
    result = Reduce(&run.engine, run.chains[0], run.chains[1], run.chains[2], run.chains[3], run.chains[4],
                    &run.result);
    if (result != kReductionOk)
        return result;
    context->logger.LogDebug(kVerifyUnit, __LINE__, "Reduction is OK.");

    const uint32_t length = ChainCanonicalLength(run.result);
    unsigned char* text = new (std::nothrow) unsigned char[length];
    if (!text)
        return KORA2_ERR_MEM_ALLOC;
    SExpression* granted = nullptr;
    if (!SerialiseChain(run.result, text, length)) {
        // An acl with entries continues with "(" where the empty one has its seventh byte ")". A
        // text shorter than seven bytes is compared over its own length, so an empty text also
        // ends as not authorised.
        result = KORA2_ERR_MEM_ALLOC;
    } else if (std::memcmp(text, "(3:acl)", length < 7 ? length : 7) == 0) {
        context->logger.LogError(kVerifyUnit, __LINE__, "Resulting acl is empty");
        result = KORA2_ERR_NOT_AUTHORIZED;
    } else {
        result = AclEntry::ParseTagCanonical(granted, text, length, context);
    }
    // The direction matters: the requested tag has to lie within the granted one, not the other
    // way round. A parse failure skips this test and keeps its own code.
    if (result == KORA2_SUCCESS && !requestedTag->IsSubset(granted)) {
        const std::string line =
            "Comparition result tag and the requested tag failed: " + std::to_string(result);
        context->logger.LogError(kVerifyUnit, __LINE__, line.c_str());
        result = KORA2_ERR_NOT_GRANTED;
    }
    // granted is still null when serialising failed or the acl was empty.
    if (granted)
        granted->Free();
    delete[] text;
    return result;
}

} // namespace OMKora2
