// The reduction engine: its canonical parser as a table of texts and codes,
// the arena's block rules, allocation failures, recycling through the free
// lists, serialisation and hashing of node chains.
#include "clib/kora2/DExpression.h"
#include "clib/kora2/ReductionEngine.h"
#include "omclm/omclm.h"
#include "omclm/omclm_hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace OMKora2;

// Counts what the engine takes from and gives back to its allocator, and
// refuses once its budget of allocations is spent.
struct CountingAllocator {
    // The budget is spent by refused calls too and simply runs below zero, so once one request is
    // refused, later ones are refused as well.
    int allowed = 1000000;
    // Allocations not yet given back; a test expects zero here once a context is destroyed or its
    // creation has failed.
    int live = 0;
    static void* allocate(void* self, size_t bytes)
    {
        CountingAllocator* me = static_cast<CountingAllocator*>(self);
        // The old value is tested before the decrement: with allowed = 2 the calls see 2, 1 and 0,
        // so two succeed and the third gets a null pointer.
        if (me->allowed-- <= 0)
            return nullptr;
        ++me->live;
        return new unsigned char[bytes];
    }
    static void release(void* self, void* memory)
    {
        --static_cast<CountingAllocator*>(self)->live;
        delete[] static_cast<unsigned char*>(memory);
    }
    // The returned record carries a pointer to this object, so the counter must stay in place for
    // as long as a context may allocate or release through it.
    ReductionAllocator get() { return {allocate, release, this}; }
};

class ReductionEngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CreateReductionContext(&context, DefaultReductionAllocator()), kReductionOk); }
    void TearDown() override { DestroyReductionContext(&context); }

    // The text is not copied: the nodes of a parsed chain point into the caller's string. Keep
    // that string alive and unmoved while the chain is in use; a temporary will do only where the
    // parse is expected to fail.
    int parse(const std::string& text, ExprNode*& out)
    {
        return ParseCanonicalNodes(&context, reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<uint32_t>(text.size()), out);
    }

    // The buffer is exactly ChainCanonicalLength bytes long, so a writer that needs more room than
    // the computed length makes the expectation fail.
    std::string serialise(const ExprNode* chain)
    {
        std::vector<unsigned char> buffer(ChainCanonicalLength(chain));
        EXPECT_TRUE(SerialiseChain(chain, buffer.data(), static_cast<uint32_t>(buffer.size())));
        return std::string(buffer.begin(), buffer.end());
    }

    // A block's usable count leaves out its header; adding it back gives the size that the block
    // rules are stated in.
    uint32_t blockTotal(const ReductionBlock* block) { return block->usable + kReductionBlockHeader; }

    ReductionContext context;
};

// Depth 2 gives "(1:a(1:a))". Each level starts with an atom because a list in head position is
// refused at once, and the nesting limit would then never be reached.
std::string nested(size_t depth)
{
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += "(1:a";
    return text + std::string(depth, ')');
}

// Walks one table through the parser. The same fault can have different codes depending on its
// place: a length starting with zero is kReductionBadLengthStart at the head of a list but
// kReductionUnexpectedByte among the later elements, and the latter code also reports nesting
// beyond the limit.
TEST_F(ReductionEngineTest, CanonicalTextsParseToTheirChainOrTheirCode)
{
    struct Case {
        const char* name;
        std::string text;
        int code;
        // The count ends at the closing parenthesis of the top list: "(3:tag)9:trailing" records
        // 7, not the 17 bytes passed in. Failing rows leave it at 0, and it is not checked for
        // them.
        uint32_t recorded; // length of the top list's text
        std::string canonical;
    };
    const Case cases[] = {
        {"tag with star", "(3:tag(1:*))", kReductionOk, 12, "(3:tag(1:*))"},
        {"bytes after the list are not read", "(3:tag)9:trailing", kReductionOk, 7, "(3:tag)"},
        {"display hint", "([4:text]3:tag)", kReductionOk, 15, "([4:text]3:tag)"},
        {"hinted element", "(1:a[1:h]2:xy(1:b))", kReductionOk, 19, "(1:a[1:h]2:xy(1:b))"},
        {"zero length", "(0:)", kReductionBadLengthStart, 0, ""},
        {"list as the head", "((1:a))", kReductionBadLengthStart, 0, ""},
        {"data past the end", "(3:ab", kReductionStringPastEnd, 0, ""},
        {"hint past the end", "([9:ab", kReductionStringPastEnd, 0, ""},
        {"list not closed", "(3:abc", kReductionListNotClosed, 0, ""},
        {"nested list not closed", "(1:a(1:b)", kReductionListNotClosed, 0, ""},
        {"only an open parenthesis", "(", kReductionListNotClosed, 0, ""},
        {"no parentheses", "3:abc", kReductionNoOpenParen, 0, ""},
        {"empty text", "", kReductionNoOpenParen, 0, ""},
        {"space between items", "(3:abc 3:def)", kReductionUnexpectedByte, 0, ""},
        {"leading zero in an element", "(3:abc03:def)", kReductionUnexpectedByte, 0, ""},
        {"length too large", "(12345678901:a)", kReductionLengthTooLarge, 0, ""},
        {"length without colon", "(3xabc)", kReductionNoColon, 0, ""},
        {"length at the end", "(3", kReductionNoColon, 0, ""},
        {"hint not closed", "([4:text3:tag)", kReductionHintNotClosed, 0, ""},
        {"text ends after the hint", "([4:text]", kReductionEndsAfterHint, 0, ""},
        {"deepest nesting allowed", nested(kMaxNesting), kReductionOk, uint32_t(nested(kMaxNesting).size()),
         nested(kMaxNesting)},
        {"one level too deep", nested(kMaxNesting + 1), kReductionUnexpectedByte, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a non-null value so that the null expected after a failure must have been
        // written by the parser itself.
        ExprNode* chain = reinterpret_cast<ExprNode*>(1);
        EXPECT_EQ(parse(c.text, chain), c.code);
        if (c.code != kReductionOk) {
            EXPECT_EQ(chain, nullptr);
            continue;
        }
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(chain->textLength, c.recorded);
        // Pointer equality, not equal bytes: the chain must refer to the very buffer it was parsed
        // from.
        EXPECT_EQ(chain->text, reinterpret_cast<const unsigned char*>(c.text.data()));
        EXPECT_EQ(serialise(chain), c.canonical);
        EXPECT_EQ(ChainCanonicalLength(chain), c.canonical.size());
        ReleaseNode(&context, chain);
    }
}

// The same three bytes "tag" become three different things here: a keyword node at the head of a
// list, a byte string as a later element, and a head string once a display hint precedes them.
TEST_F(ReductionEngineTest, NodeKindsFollowTheirPlaceAndKeywords)
{
    const std::string text = "(3:tag(1:*)3:tag)";
    ExprNode* chain = nullptr;
    ASSERT_EQ(parse(text, chain), kReductionOk);
    EXPECT_EQ(chain->kind, kExprKeyword);
    EXPECT_EQ(chain->keyword, kKwTag);
    ASSERT_NE(chain->next, nullptr);
    EXPECT_EQ(chain->next->kind, kExprList);
    EXPECT_EQ(chain->next->list->kind, kExprKeyword);
    EXPECT_EQ(chain->next->list->keyword, kKwStar);
    // A nested list records its own text on its first node: "(1:*)" is five bytes.
    EXPECT_EQ(chain->next->list->textLength, 5u);
    // Later elements are byte strings even when their bytes spell a keyword.
    ASSERT_NE(chain->next->next, nullptr);
    EXPECT_EQ(chain->next->next->kind, kExprString);
    // The node is a plain string, yet the string record still remembers which keyword its bytes
    // spell, so code that needs the keyword meaning has to look at the node's kind as well.
    EXPECT_EQ(chain->next->next->string->keyword, kKwTag);
    ReleaseNode(&context, chain);

    const std::string hinted = "([4:text]3:tag)";
    ASSERT_EQ(parse(hinted, chain), kReductionOk);
    EXPECT_EQ(chain->kind, kExprHeadString);
    // With a hint the lookup is not applied at all: the bytes spell "tag", but the string carries
    // no keyword.
    EXPECT_EQ(chain->string->keyword, kKwNone);
    ReleaseNode(&context, chain);
}

TEST_F(ReductionEngineTest, EveryKeywordIsRecognisedAndWrittenBackWithItsText)
{
    int count = 0;
    // The loop index doubles as the keyword's number, and the first null text ends the loop, so
    // the numbering has to run from zero without gaps.
    for (int32_t k = 0; KeywordText(k); ++k, ++count) {
        const std::string word = KeywordText(k);
        EXPECT_EQ(LookupKeyword(reinterpret_cast<const unsigned char*>(word.data()), word.size()), k) << word;
        const std::string text = "(" + std::to_string(word.size()) + ":" + word + ")";
        ExprNode* chain = nullptr;
        ASSERT_EQ(parse(text, chain), kReductionOk) << word;
        EXPECT_EQ(chain->kind, kExprKeyword) << word;
        EXPECT_EQ(serialise(chain), text);
        ReleaseNode(&context, chain);
    }
    // Pins the size of the table. Without it a gap would end the loop early and the keywords after
    // the gap would go untested; adding a keyword means changing this number.
    EXPECT_EQ(count, 63);
    // The lookup is exact: a different case or a mere prefix of a keyword gives kKwNone.
    EXPECT_EQ(LookupKeyword(reinterpret_cast<const unsigned char*>("Tag"), 3), kKwNone);
    EXPECT_EQ(LookupKeyword(reinterpret_cast<const unsigned char*>("ta"), 2), kKwNone);
}

TEST_F(ReductionEngineTest, BuiltChainsAndTemplatesSerialiseAfresh)
{
    ExprNode* star = NewKeywordNode(&context, kKwStar);
    ExprNode* head = NewKeywordNode(&context, kKwTag);
    ExprNode* list = NewListNode(&context, star);
    // The list node took a reference of its own, so the creator's is dropped at once and the list
    // becomes the only owner of star.
    ReleaseNode(&context, star);
    // A plain assignment passes the list's single reference to the chain. It is therefore not
    // released separately; releasing the first node covers the whole chain.
    head->next = list;
    EXPECT_EQ(serialise(head), "(3:tag(1:*))");

    ExprNode* templ = nullptr;
    ASSERT_EQ(ParseCanonicalNodes(&context, "(1:*5:range(2:ge1:3))", templ), kReductionOk);
    // Nodes parsed from a template keep no recorded text, at the top or in nested lists, so the
    // serialiser has to build the bytes from the node values.
    EXPECT_EQ(templ->text, nullptr);
    EXPECT_EQ(templ->next->next->list->text, nullptr);
    EXPECT_EQ(serialise(templ), "(1:*5:range(2:ge1:3))");

    // The copy shares the value but not the chain.
    ExprNode* copy = CopyNode(&context, head->next);
    EXPECT_EQ(copy->list, head->next->list);
    EXPECT_EQ(copy->next, nullptr);
    EXPECT_EQ(head->next->list->refCount, 2);
    ReleaseNode(&context, copy);
    EXPECT_EQ(head->next->list->refCount, 1);

    // A field holding a reference: the new value gains one, the old loses one.
    ExprNode* field = nullptr;
    SetNodeRef(&context, field, templ);
    EXPECT_EQ(templ->refCount, 2);
    SetNodeRef(&context, field, head);
    EXPECT_EQ(templ->refCount, 1);
    EXPECT_EQ(head->refCount, 2);
    SetNodeRef(&context, field, nullptr);
    EXPECT_EQ(head->refCount, 1);

    // The old first node is now the last, so the returned pointer must replace head or the rest of
    // the chain would be lost. The result begins with a list, a form the parser itself refuses, so
    // it can only come from building nodes by hand.
    head = ReverseChain(head);
    EXPECT_EQ(head->kind, kExprList);
    EXPECT_EQ(serialise(head), "((1:*)3:tag)");
    ReleaseNode(&context, head);
    ReleaseNode(&context, templ);
}

TEST_F(ReductionEngineTest, ReleasedRecordsAreReusedWithoutGrowingTheArena)
{
    std::string text = "(1:a";
    for (int i = 0; i < 200; ++i)
        text += "(1:b3:xyz)";
    text += ")";
    ExprNode* chain = nullptr;
    ASSERT_EQ(parse(text, chain), kReductionOk);
    // Position of the arena after the first parse, when every record the text needs has been
    // carved out once. Later rounds must live entirely off the free lists; a kind of record that
    // was not recycled would move the block or the used count.
    ReductionBlock* current = context.arena->current;
    const uint32_t used = context.arena->used;
    ReleaseNode(&context, chain);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(parse(text, chain), kReductionOk);
        EXPECT_EQ(serialise(chain), text);
        ReleaseNode(&context, chain);
    }
    EXPECT_EQ(context.arena->current, current);
    EXPECT_EQ(context.arena->used, used);
}

// The reference count is 16 bits wide and sticks at 32767. If releases still counted down from
// there, the string would be freed after 32767 of the 40001 releases below, while thousands of
// nodes still pointed at it.
TEST_F(ReductionEngineTest, AWidelySharedStringIsPinnedNotFreedEarly)
{
    AtomString* string = NewAtomString(&context, reinterpret_cast<const unsigned char*>("abc"), 3, nullptr, 0);
    ASSERT_NE(string, nullptr);
    std::vector<ExprNode*> nodes;
    for (int i = 0; i < 40000; ++i)
        nodes.push_back(NewStringNode(&context, string));
    EXPECT_EQ(string->refCount, INT16_MAX);
    for (ExprNode* node : nodes)
        ReleaseNode(&context, node);
    ReleaseString(&context, string);
    // Still whole: it was never pushed on the free list.
    EXPECT_EQ(string->dataLength, 3);
    EXPECT_EQ(context.freeLists[kPoolString], nullptr);
}

TEST_F(ReductionEngineTest, ArenaBlocksFollowTheirSizeRules)
{
    EXPECT_EQ(blockTotal(context.arena->first), kReductionBlockSize);
    unsigned char* a = static_cast<unsigned char*>(ArenaAllocate(&context, 2040));
    unsigned char* b = static_cast<unsigned char*>(ArenaAllocate(&context, 2040));
    ASSERT_TRUE(a && b);
    // The first request gets the very start of the first block, so creating a context uses up none
    // of it.
    EXPECT_EQ(a, context.arena->first->data);
    EXPECT_NE(context.arena->current, context.arena->first) << "the second 2040 bytes start a new block";
    EXPECT_EQ(b, context.arena->current->data);

    unsigned char* big = static_cast<unsigned char*>(ArenaAllocate(&context, 5000));
    ASSERT_NE(big, nullptr);
    // A request too large for a standard block gets one made to measure, with room for the 5000
    // bytes and the header.
    EXPECT_EQ(blockTotal(context.arena->current), 5024u);
    EXPECT_EQ(big, context.arena->current->data);
    EXPECT_EQ(context.arena->last, context.arena->current);

    // Sizes are raised to multiples of eight.
    unsigned char* c = static_cast<unsigned char*>(ArenaAllocate(&context, 3));
    unsigned char* d = static_cast<unsigned char*>(ArenaAllocate(&context, 1));
    ASSERT_TRUE(c && d);
    EXPECT_EQ(d - c, 8);
    int blocks = 0;
    for (ReductionBlock* block = context.arena->first; block; block = block->next)
        ++blocks;
    // Two blocks for the 2040-byte requests, one for the 5000 bytes, and one opened by the
    // three-byte request, which did not go back to an earlier block. The one-byte request shares
    // that last block.
    EXPECT_EQ(blocks, 4);
}

TEST(ReductionEngineMemoryTest, AllocatorFailuresLeaveNothingBehind)
{
    // Creation makes two allocations. With a budget of 0 the first is refused, with 1 the second,
    // and then the first must already have been given back: no destroy call follows a failed
    // creation.
    for (int allowed = 0; allowed < 2; ++allowed) {
        CountingAllocator allocator;
        allocator.allowed = allowed;
        ReductionContext context;
        EXPECT_EQ(CreateReductionContext(&context, allocator.get()), kReductionCreateFailed);
        EXPECT_EQ(allocator.live, 0);
    }

    // Only the arena and its first block: a text needing more records than
    // one block holds fails with the memory code, and destruction returns
    // everything.
    CountingAllocator allocator;
    allocator.allowed = 2;
    ReductionContext context;
    ASSERT_EQ(CreateReductionContext(&context, allocator.get()), kReductionOk);
    std::string text = "(1:a";
    for (int i = 0; i < 100; ++i)
        text += "1:b";
    text += ")";
    ExprNode* chain = nullptr;
    EXPECT_EQ(ParseCanonicalNodes(&context, reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<uint32_t>(text.size()), chain),
              kReductionNoMemory);
    EXPECT_EQ(chain, nullptr);
    DestroyReductionContext(&context);
    EXPECT_EQ(allocator.live, 0);
    EXPECT_EQ(context.arena, nullptr);
}

// Neither text may cost stack in proportion to its length. The first fails at its second byte, a
// list in head position; the second is well formed but is given up at the nesting limit, far short
// of its million levels.
TEST_F(ReductionEngineTest, HostileNestingEndsWithACodeQuickly)
{
    const std::string deep = std::string(1000000, '(');
    ExprNode* chain = nullptr;
    EXPECT_EQ(parse(deep, chain), kReductionBadLengthStart);
    EXPECT_EQ(parse(nested(1000000), chain), kReductionUnexpectedByte);
    EXPECT_EQ(chain, nullptr);
}

// The final call is not told the size of the buffer, so length must be the full digest size: 32
// for SHA-256, 20 for SHA-1. The context is finished but not freed; that stays with the caller.
std::vector<unsigned char> digestOf(OMCLMHashContextData* hash, unsigned length)
{
    std::vector<unsigned char> digest(length);
    EXPECT_EQ(omclm_HashFinal(hash, digest.data(), nullptr), 0);
    return digest;
}

TEST_F(ReductionEngineTest, ChainsHashToTheirCanonicalBytesInOneOrTwoContexts)
{
    const std::string text = "(3:tag([4:text]3:abc(1:*3:set1:a1:b)))";
    const char* templ = "(3:tag([4:text]3:abc(1:*3:set1:a1:b)))";
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    ExprNode* parsed = nullptr;
    ExprNode* built = nullptr;
    ASSERT_EQ(parse(text, parsed), kReductionOk);
    ASSERT_EQ(ParseCanonicalNodes(&context, templ, built), kReductionOk);
    // One chain has recorded text and the other has none, yet both must give the digest of the
    // same bytes, and a single HashChain call feeds both contexts.
    for (ExprNode* chain : {parsed, built}) {
        OMCLMHashContextData* sha256 = nullptr;
        OMCLMHashContextData* sha1 = nullptr;
        ASSERT_EQ(omclm_HashAlloc(&sha256, OMCLM_HASH_SHA256, nullptr), 0);
        ASSERT_EQ(omclm_HashAlloc(&sha1, OMCLM_HASH_SHA1, nullptr), 0);
        ASSERT_EQ(HashChain(&context, chain, sha256, sha1), kReductionOk);
        std::vector<unsigned char> expected256(32), expected1(20);
        ASSERT_EQ(omclm_HashOfBuffer(OMCLM_HASH_SHA256, text.data(), static_cast<unsigned>(text.size()),
                                     expected256.data(), nullptr),
                  0);
        ASSERT_EQ(omclm_HashOfBuffer(OMCLM_HASH_SHA1, text.data(), static_cast<unsigned>(text.size()),
                                     expected1.data(), nullptr),
                  0);
        EXPECT_EQ(digestOf(sha256, 32), expected256);
        EXPECT_EQ(digestOf(sha1, 20), expected1);
        omclm_HashFree(sha256, nullptr);
        omclm_HashFree(sha1, nullptr);
    }
    // The recorded text is what is hashed: a parsed list is not re-serialised.
    std::string altered = text;
    ExprNode* copy = nullptr;
    ASSERT_EQ(parse(altered, copy), kReductionOk);
    altered[2] = 'X'; // "3:Xag..." now, under the recorded text
    OMCLMHashContextData* sha256 = nullptr;
    ASSERT_EQ(omclm_HashAlloc(&sha256, OMCLM_HASH_SHA256, nullptr), 0);
    ASSERT_EQ(HashChain(&context, copy, sha256, nullptr), kReductionOk);
    std::vector<unsigned char> expected(32);
    ASSERT_EQ(omclm_HashOfBuffer(OMCLM_HASH_SHA256, altered.data(), static_cast<unsigned>(altered.size()),
                                 expected.data(), nullptr),
              0);
    EXPECT_EQ(digestOf(sha256, 32), expected);
    omclm_HashFree(sha256, nullptr);
    // Either context may be left out, as the call with a null second one shows, but not both.
    EXPECT_EQ(HashChain(&context, parsed, nullptr, nullptr), kReductionMissing);
    ReleaseNode(&context, copy);
    ReleaseNode(&context, parsed);
    ReleaseNode(&context, built);
    EXPECT_EQ(omclm_CleanupAtExit(), 0) << "a hash context was left behind";
}

} // namespace
