// Canonical length, serialisation and hashing of engine node chains.
#include "clib/kora2/ReductionEngine.h"

#include <cstdio>
#include <cstring>

namespace OMKora2 {

namespace {

// Counts the decimal digits and the colon: 12 gives 2 + 1 = 3, and 0 gives 2 for "0:".
uint32_t prefixLength(uint32_t length)
{
    uint32_t digits = 1;
    while (length >= 10) {
        length /= 10;
        ++digits;
    }
    return digits + 1;
}

uint32_t nodeLength(const ExprNode* node)
{
    switch (node->kind) {
    case kExprKeyword: {
        const uint32_t length = static_cast<uint32_t>(std::strlen(KeywordText(node->keyword)));
        return length + prefixLength(length);
    }
    case kExprHeadString:
    case kExprString: {
        const AtomString* s = node->string;
        uint32_t length = static_cast<uint32_t>(s->dataLength) + prefixLength(s->dataLength);
        // The extra 2 is for the brackets. "[4:text]3:abc" counts 3 + 2 for the data and 4 + 2 + 2
        // for the hint, 13 in all.
        if (s->hint)
            length += static_cast<uint32_t>(s->hintLength) + prefixLength(s->hintLength) + 2;
        return length;
    }
    default:
        return ChainCanonicalLength(node->list);
    }
}

// Receives the canonical form piece by piece.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool put(const void* bytes, uint32_t length) = 0;
    bool prefix(uint32_t length)
    {
        // The largest 32-bit length has ten digits, so with colon and terminator 12 of the 16
        // bytes are used.
        char text[16];
        const int n = std::snprintf(text, sizeof(text), "%u:", length);
        return put(text, static_cast<uint32_t>(n));
    }
};

// Declared ahead because writeNode and writeChain call each other for nested lists.
bool writeChain(const ExprNode* chain, Sink& sink, bool useRecorded);

bool writeNode(const ExprNode* node, Sink& sink, bool useRecorded)
{
    switch (node->kind) {
    case kExprKeyword: {
        const char* text = KeywordText(node->keyword);
        const uint32_t length = static_cast<uint32_t>(std::strlen(text));
        return sink.prefix(length) && sink.put(text, length);
    }
    case kExprHeadString:
    case kExprString: {
        const AtomString* s = node->string;
        if (s->hint) {
            if (!sink.put("[", 1) || !sink.prefix(s->hintLength) || !sink.put(s->hint, s->hintLength) ||
                !sink.put("]", 1))
                return false;
        }
        return sink.prefix(s->dataLength) && sink.put(s->data, s->dataLength);
    }
    default:
        return writeChain(node->list, sink, useRecorded);
    }
}

bool writeChain(const ExprNode* chain, Sink& sink, bool useRecorded)
{
    // A parsed list is passed on as the very bytes it was read from. Changes to its nodes do not
    // show while the head still carries that text, and this applies to nested lists as well.
    if (useRecorded && chain && chain->text)
        return sink.put(chain->text, chain->textLength);
    if (!sink.put("(", 1))
        return false;
    for (const ExprNode* node = chain; node; node = node->next) {
        if (!writeNode(node, sink, useRecorded))
            return false;
    }
    return sink.put(")", 1);
}

class BufferSink : public Sink {
public:
    BufferSink(unsigned char* buffer, uint32_t size) : buffer_(buffer), size_(size) {}
    bool put(const void* bytes, uint32_t length) override
    {
        // Written as a subtraction because used_ never exceeds size_, so it cannot wrap, whereas
        // adding length to used_ could.
        if (length > size_ - used_)
            return false;
        if (length)
            std::memcpy(buffer_ + used_, bytes, length);
        used_ += length;
        return true;
    }

private:
    unsigned char* buffer_;
    uint32_t size_;
    uint32_t used_ = 0;
};

// Feeds each piece to one or two hash contexts, so two digests can be made in a single pass over
// the chain. The code of the update that failed is kept for HashChain to return.
class HashSink : public Sink {
public:
    HashSink(OMCLMHashContextData* first, OMCLMHashContextData* second, OmclmCallerRef callerRef)
        : first_(first), second_(second), callerRef_(callerRef)
    {
    }
    bool put(const void* bytes, uint32_t length) override
    {
        if (length == 0)
            return true;
        code = omclm_HashUpdate(first_, bytes, length, callerRef_);
        if (code == 0 && second_)
            code = omclm_HashUpdate(second_, bytes, length, callerRef_);
        return code == 0;
    }
    int code = 0;

private:
    OMCLMHashContextData* first_;
    OMCLMHashContextData* second_;
    OmclmCallerRef callerRef_;
};

} // namespace

// Must agree byte for byte with what writeChain produces from the nodes, since SerialiseChain
// relies on it for its size check. It starts at 2 for the parentheses: (1:a2:bc) gives 2 + 3 + 4 =
// 9, and a null chain gives 2 for "()".
uint32_t ChainCanonicalLength(const ExprNode* chain)
{
    uint32_t length = 2;
    for (const ExprNode* node = chain; node; node = node->next)
        length += nodeLength(node);
    return length;
}

bool SerialiseChain(const ExprNode* chain, unsigned char* buffer, uint32_t size)
{
    // Checked before anything is written, so a buffer that is too small is left untouched.
    if (!buffer || size < ChainCanonicalLength(chain))
        return false;
    BufferSink sink(buffer, size);
    // Recorded texts are ignored here, so the output reflects the nodes as they are now.
    return writeChain(chain, sink, false);
}

// Only updates the contexts; finishing them is left to the caller. After a failure they may
// already have taken in part of the chain and cannot be used for a digest.
int HashChain(ReductionContext* context, const ExprNode* chain, OMCLMHashContextData* first,
              OMCLMHashContextData* second)
{
    if (!first)
        return kReductionMissing;
    HashSink sink(first, second, context ? context->callerRef : nullptr);
    if (!writeChain(chain, sink, true))
        return sink.code != 0 ? sink.code : kReductionNoMemory;
    return kReductionOk;
}

} // namespace OMKora2
