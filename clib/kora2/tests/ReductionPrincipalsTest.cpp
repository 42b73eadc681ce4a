// The reduction's principal table: keys registered under both digests,
// hashes resolving to the key they name, the codes of malformed
// principals, and a crypto failure that never yields a principal.
#include "clib/kora2/ReductionPrincipals.h"
#include "omclm/omclm.h"
#include "omclm/omclm_hash.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace OMKora2;

// The binary values contain no zero byte, because a std::string built from a literal would end
// there.
const std::string kKey = "(10:public-key(3:rsa(1:n5:\x01\x02\x03\x04\x05)(1:e1:\x03)))";

// Hashes the complete canonical text, parentheses and lengths included, which is what a key is
// registered under. The length must fit the algorithm: 32 or 20 bytes.
std::string digestOf(OmclmHashID id, const std::string& text, unsigned length)
{
    std::string digest(length, '\0');
    EXPECT_EQ(omclm_HashOfBuffer(id, text.data(), static_cast<unsigned>(text.size()),
                                 reinterpret_cast<unsigned char*>(&digest[0]), nullptr),
              0);
    return digest;
}

// The prefix counts bytes, so binary digests can be wrapped as well: 20 bytes of 'x' become "20:"
// followed by them.
std::string atom(const std::string& bytes)
{
    return std::to_string(bytes.size()) + ":" + bytes;
}

class ReductionPrincipalsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
        ASSERT_EQ(CreateReductionContext(&engine, DefaultReductionAllocator()), kReductionOk);
    }
    // Undoes the set-up from the outside in: the table's hold on its principals goes first, then
    // the parsed chains, and the context that owns their memory last.
    void TearDown() override
    {
        ClearPrincipals(&engine);
        for (ExprNode* chain : chains)
            ReleaseNode(&engine, chain);
        DestroyReductionContext(&engine);
        // A test may have shut the crypto module down itself, in which case there is nothing left
        // to clean up.
        if (omclm_GetModuleStatus(nullptr) != 0) {
            EXPECT_EQ(omclm_CleanupAtExit(), 0) << "a hash context was left behind";
        }
    }

    // Parses a text and keeps both it and its chain until TearDown, so tests can pass temporaries
    // and need not release anything.
    ExprNode* chain(const std::string& text)
    {
        // Each string gets its own heap object because nodes point into its bytes. Held directly
        // in the vector, a short string would move when the vector grows, leaving earlier chains
        // with dangling pointers.
        texts.push_back(std::make_unique<std::string>(text));
        ExprNode* out = nullptr;
        EXPECT_EQ(ParseCanonicalNodes(&engine, reinterpret_cast<const unsigned char*>(texts.back()->data()),
                                      static_cast<uint32_t>(text.size()), out),
                  kReductionOk);
        chains.push_back(out);
        return out;
    }

    ReductionContext engine;
    std::vector<std::unique_ptr<std::string>> texts;
    std::vector<ExprNode*> chains;
};

TEST_F(ReductionPrincipalsTest, HashesOfAKeyResolveToTheKey)
{
    // The key stands once deep inside an entry and once directly in the list, so the search has to
    // descend and also notice the repetition.
    ASSERT_EQ(RegisterKeys(&engine, chain("(3:acl(5:entry(7:subject" + kKey + "))" + kKey + ")")), kReductionOk);
    const std::string sha256 = digestOf(OMCLM_HASH_SHA256, kKey, 32);
    PrincipalRecord* key = FindPrincipal(&engine, reinterpret_cast<const unsigned char*>(sha256.data()));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->expression->keyword, kKwPublicKey);
    // Registered once although it occurs twice: two entries hold it.
    EXPECT_EQ(key->refCount, 2);

    const std::string sha1 = digestOf(OMCLM_HASH_SHA1, kKey, 20);
    for (const std::string& hash : {"(4:hash6:sha256" + atom(sha256) + ")", "(4:hash4:sha1" + atom(sha1) + ")"}) {
        PrincipalRecord* resolved = nullptr;
        EXPECT_EQ(ResolvePrincipal(&engine, chain(hash), resolved), kReductionOk);
        EXPECT_EQ(resolved, key);
    }
    PrincipalRecord* again = nullptr;
    EXPECT_EQ(ResolvePrincipal(&engine, chain(kKey), again), kReductionOk);
    EXPECT_EQ(again, key);

    // A hash of something unknown is a principal of its own, found again
    // by the same value.
    const std::string other = "(4:hash4:sha1" + atom(std::string(20, 'x')) + ")";
    PrincipalRecord* first = nullptr;
    PrincipalRecord* second = nullptr;
    EXPECT_EQ(ResolvePrincipal(&engine, chain(other), first), kReductionOk);
    EXPECT_EQ(ResolvePrincipal(&engine, chain(other), second), kReductionOk);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, key);
    EXPECT_EQ(first, second);
    // Digests are kept in 32 bytes; a SHA-1 value fills the first 20 and the other 12 are zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->digest), 32),
              std::string(20, 'x') + std::string(12, '\0'));
}

// Each text is well-formed canonical data, which chain() checks, so the codes come from
// ResolvePrincipal and not from the parser. The required length follows the named algorithm: 20
// bytes are right for sha1 but kPrincipalBadLength for sha256.
TEST_F(ReductionPrincipalsTest, MalformedPrincipalsHaveTheirCodes)
{
    struct Case {
        const char* name;
        std::string text;
        int code;
    };
    const Case cases[] = {
        {"another algorithm", "(4:hash3:md5" + atom(std::string(16, 'a')) + ")", kPrincipalBadAlgorithm},
        {"algorithm not a keyword", "(4:hash3:foo" + atom(std::string(20, 'a')) + ")", kPrincipalBadAlgorithm},
        {"algorithm as a list", "(4:hash(4:sha1)" + atom(std::string(20, 'a')) + ")", kPrincipalBadAlgorithm},
        {"sha1 of 19 bytes", "(4:hash4:sha1" + atom(std::string(19, 'a')) + ")", kPrincipalBadLength},
        {"sha256 of 20 bytes", "(4:hash6:sha256" + atom(std::string(20, 'a')) + ")", kPrincipalBadLength},
        {"value a list", "(4:hash4:sha1(1:a))", kPrincipalNoValue},
        {"no value", "(4:hash4:sha1)", kPrincipalNoValue},
        {"neither hash nor key", "(4:name1:a)", kPrincipalUnknownForm},
        {"string head", "(3:foo1:a)", kPrincipalUnknownForm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null start shows that the failing call clears the result.
        PrincipalRecord* principal = reinterpret_cast<PrincipalRecord*>(1);
        EXPECT_EQ(ResolvePrincipal(&engine, chain(c.text), principal), c.code);
        EXPECT_EQ(principal, nullptr);
    }
}

TEST_F(ReductionPrincipalsTest, ACryptoFailureGivesNoPrincipal)
{
    // With the module shut down, no digest can be computed. The key text itself is sound, so only
    // the crypto step can fail.
    ASSERT_EQ(omclm_CleanupAtExit(), 0);
    PrincipalRecord* principal = reinterpret_cast<PrincipalRecord*>(1);
    EXPECT_EQ(ResolvePrincipal(&engine, chain(kKey), principal), kPrincipalCryptoFailure);
    EXPECT_EQ(principal, nullptr);
    EXPECT_EQ(RegisterKeys(&engine, chain("(3:acl" + kKey + ")")), kPrincipalCryptoFailure);
    // A failed registration must leave no entry in any bucket, not even for one of the two
    // digests.
    for (KeyDigestEntry* bucket : engine.principals)
        EXPECT_EQ(bucket, nullptr);
    EXPECT_EQ(MapCryptoCode(1001), kReductionMissing);
    EXPECT_EQ(MapCryptoCode(1003), kPrincipalBadAlgorithm);
    EXPECT_EQ(MapCryptoCode(1007), kReductionNoMemory);
    EXPECT_EQ(MapCryptoCode(1014), kPrincipalCryptoFailure);
    // A code without a mapping of its own falls back to the general crypto failure, so it cannot
    // pass as success.
    EXPECT_EQ(MapCryptoCode(4242), kPrincipalCryptoFailure);
}

} // namespace
