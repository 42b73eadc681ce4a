// The eight hashes: published vectors (NIST SHAVS files, RFC 1321, the
// RIPEMD-160 authors' list), openssl dgst as a second implementation, the
// padding borders, the digest lengths and the handle interface's checks.
#include "clib/omclm/hash/clmHash.h"
#include "clib/omclm/tests/OmclmTestKit.h"
#include "tests/support/CaseNames.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace omclmtest;

namespace {

// Checks the hash functions by turning rows of algorithms and vector files into test parameters
// and comparing hex digests from independent sources. Messages go either through the one-call
// function or through a context that is allocated, updated, finished and freed, and both ways must
// agree with the same expected text. The two digest helpers return a 64-byte buffer whatever the
// algorithm, so callers cut it to the digest size before comparing. Later tests cover the result
// codes for bad arguments and wrong handles, and the SHA-1 and SHA-384 operations that work on a
// caller's own context.
struct Algorithm {
    OmclmHashID id;
    const char* name;     // test name
    const char* openssl;  // openssl dgst option
    unsigned digestSize;
    unsigned blockSize;
    // Rows that leave this out get false from the initialiser, so just the _Portable rows name it.
    bool portable = false; // the portable rounds even where the processor has SHA instructions
};

// SHA-1 and SHA-256 run on the processor's SHA instructions where it has
// them, so they are checked in both forms.
const Algorithm kAlgorithms[] = {
    {OMCLM_HASH_SHA1, "SHA1", "-sha1", 20, 64},
    {OMCLM_HASH_SHA1, "SHA1_Portable", "-sha1", 20, 64, true},
    {OMCLM_HASH_MD5, "MD5", "-md5", 16, 64},
    {OMCLM_HASH_SHA256, "SHA256", "-sha256", 32, 64},
    {OMCLM_HASH_SHA256, "SHA256_Portable", "-sha256", 32, 64, true},
    {OMCLM_HASH_RMD160, "RIPEMD160", "-ripemd160", 20, 64},
    {OMCLM_HASH_SHA512, "SHA512", "-sha512", 64, 128},
    {OMCLM_HASH_SHA384, "SHA384", "-sha384", 48, 128},
    {OMCLM_HASH_SHA512_224, "SHA512_224", "-sha512-224", 28, 128},
    {OMCLM_HASH_SHA512_256, "SHA512_256", "-sha512-256", 32, 128},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Algorithm. Without it a failing case would be printed as raw bytes.
void PrintTo(const Algorithm& algorithm, std::ostream* os)
{
    *os << algorithm.name;
}

// Returns 64 bytes, enough for SHA-512. A shorter digest fills the front and the rest stays zero,
// so the result can't be compared without cutting. The checks are EXPECT because ASSERT needs a
// function that returns void.
Bytes digestWhole(OmclmHashID id, const Bytes& message)
{
    Bytes digest(64);
    // An empty vector may give a null data pointer, and the hash call refuses null with 1001 even
    // for length 0. A dummy byte supplies a valid address that goes with length 0.
    static const uint8_t kEmpty = 0;
    EXPECT_EQ(omclm_HashOfBuffer(id, message.empty() ? &kEmpty : message.data(),
                                 static_cast<unsigned>(message.size()), digest.data(), nullptr),
              0);
    return digest;
}

// Feeds the message in pieces: the first `split` bytes, then chunks of
// `chunk` bytes.
Bytes digestInPieces(OmclmHashID id, const Bytes& message, size_t split, size_t chunk)
{
    Bytes digest(64);
    OMCLMHashContextData* ctx = nullptr;
    EXPECT_EQ(omclm_HashAlloc(&ctx, id, nullptr), 0);
    // The split is clamped to the message length. With 64 bytes, split 10 and chunk 7 the updates
    // are 10, seven times 7, then 5. An empty message gets no update at all, so Final runs on a
    // freshly allocated context.
    size_t offset = std::min(split, message.size());
    if (offset > 0) {
        EXPECT_EQ(omclm_HashUpdate(ctx, message.data(), static_cast<unsigned>(offset), nullptr), 0);
    }
    while (offset < message.size()) {
        size_t n = std::min(chunk, message.size() - offset);
        EXPECT_EQ(omclm_HashUpdate(ctx, message.data() + offset, static_cast<unsigned>(n), nullptr), 0);
        offset += n;
    }
    EXPECT_EQ(omclm_HashFinal(ctx, digest.data(), nullptr), 0);
    EXPECT_EQ(omclm_HashFree(ctx, nullptr), 0);
    return digest;
}

std::string hexOfDigest(const Bytes& digest, unsigned size)
{
    return toHex(digest.data(), size);
}

// A xorshift generator gives the same bytes on every run, so a failure can be repeated from length
// and seed. The state must not start at zero, where xorshift would stay; the + 1 makes seed 0
// start at 1.
Bytes patternMessage(size_t len, uint32_t seed)
{
    Bytes m(len);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : m) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return m;
}

// openssl dgst's digests of the messages, computed in one run.
std::vector<std::string> opensslDigests(const Algorithm& algorithm, const std::vector<Bytes>& messages)
{
    testsupport::TempDir dir;
    // With -r each output line starts with the digest, followed by a space and the file name,
    // which is why the text up to the first space is kept. Lines come in argument order, so digest
    // i belongs to message i.
    std::vector<std::string> argv = {"openssl", "dgst", "-r", algorithm.openssl};
    for (size_t i = 0; i < messages.size(); ++i) {
        std::string path = dir.file("m" + std::to_string(i));
        EXPECT_TRUE(testsupport::writeFile(path, std::string(messages[i].begin(), messages[i].end())));
        argv.push_back(path);
    }
    testsupport::RunResult run = testsupport::run(argv);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> digests;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line))
        digests.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(digests.size(), messages.size());
    // If openssl failed or printed too little, the missing entries become empty strings. Callers
    // index this vector by message, so they get a failed comparison instead of a read past the
    // end.
    digests.resize(messages.size());
    return digests;
}

using HashByAlgorithm = ModuleTestInForm<Algorithm>;

// Lengths 0 to 300 pass every remainder of a 64-byte and a 128-byte block at least twice. The last
// message, 1048576 bytes, is a whole number of blocks for both sizes. Going byte by byte makes the
// context's buffer pass through every fill level.
TEST_P(HashByAlgorithm, MatchesOpensslOverShortLengthsAndOneMebibyte)
{
    const Algorithm& algorithm = GetParam();
    std::vector<Bytes> messages;
    for (size_t len = 0; len <= 300; ++len)
        messages.push_back(patternMessage(len, static_cast<uint32_t>(len)));
    messages.push_back(patternMessage(1 << 20, 77));
    std::vector<std::string> expected = opensslDigests(algorithm, messages);
    for (size_t i = 0; i < messages.size(); ++i) {
        const Bytes& m = messages[i];
        EXPECT_EQ(hexOfDigest(digestWhole(algorithm.id, m), algorithm.digestSize), expected[i])
            << "whole, length " << m.size();
        EXPECT_EQ(hexOfDigest(digestInPieces(algorithm.id, m, 0, 1), algorithm.digestSize), expected[i])
            << "byte by byte, length " << m.size();
    }
}

TEST_P(HashByAlgorithm, EveryPartitionAroundThePaddingBorders)
{
    // 55/56 (111/112) decide whether the length still fits the last block;
    // the block size itself decides whether the buffer fills exactly.
    const Algorithm& algorithm = GetParam();
    // For a 64-byte block the lengths are 55, 56, 57, 63, 64, 65, 119, 120 and 128. A message of
    // 55 bytes, the 0x80 marker and the 8-byte length make exactly 64; at 56 the padding needs a
    // second block.
    const size_t b = algorithm.blockSize;
    const size_t lengths[] = {b - 9, b - 8, b - 7, b - 1, b, b + 1, 2 * b - 9, 2 * b - 8, 2 * b};
    std::vector<Bytes> messages;
    for (size_t len : lengths)
        messages.push_back(patternMessage(len, static_cast<uint32_t>(len * 3)));
    std::vector<std::string> expected = opensslDigests(algorithm, messages);
    for (size_t i = 0; i < messages.size(); ++i) {
        // The split runs up to and including the full length, so the last round hands over the
        // message in one update. A 64-byte block gives 736 splits, or 2944 runs with the four
        // chunk sizes.
        for (size_t split = 0; split <= messages[i].size(); ++split) {
            // The chunks are chosen against the block: 7 divides neither block size, b - 1 stops
            // one byte short, b is a whole block, and b + 3 finishes a block and leaves a rest.
            // ASSERT ends the test at the first mismatch, as one defect would otherwise be
            // reported many times over.
            for (size_t chunk : {size_t(7), b - 1, b, b + 3}) {
                ASSERT_EQ(hexOfDigest(digestInPieces(algorithm.id, messages[i], split, chunk),
                                      algorithm.digestSize),
                          expected[i])
                    << "length " << messages[i].size() << " split " << split << " chunk " << chunk;
            }
        }
    }
}

TEST_P(HashByAlgorithm, FinalWritesExactlyTheDigestAndResetStartsAgain)
{
    const Algorithm& algorithm = GetParam();
    OMCLMHashContextData* ctx = nullptr;
    ASSERT_EQ(omclm_HashAlloc(&ctx, algorithm.id, nullptr), 0);
    // The longest digest has 64 bytes, so 80 leaves at least 16 marked bytes behind it. For SHA-1,
    // bytes 20 to 79 must still be 0xEE after Final.
    Bytes out(80, 0xEE);
    ASSERT_EQ(omclm_HashUpdate(ctx, "first", 5, nullptr), 0);
    ASSERT_EQ(omclm_HashFinal(ctx, out.data(), nullptr), 0);
    EXPECT_EQ(Bytes(out.begin() + algorithm.digestSize, out.end()), Bytes(80 - algorithm.digestSize, 0xEE))
        << "bytes after the digest are untouched";
    EXPECT_EQ(hexOfDigest(out, algorithm.digestSize),
              hexOfDigest(digestWhole(algorithm.id, bytesOf("first")), algorithm.digestSize));

    // Reset takes no hash id, so the context has to keep the algorithm it was allocated with. Any
    // state left over from "first" would show as a wrong digest of "second".
    ASSERT_EQ(omclm_HashReset(ctx, nullptr), 0);
    ASSERT_EQ(omclm_HashUpdate(ctx, "second", 6, nullptr), 0);
    ASSERT_EQ(omclm_HashFinal(ctx, out.data(), nullptr), 0);
    EXPECT_EQ(hexOfDigest(out, algorithm.digestSize),
              hexOfDigest(digestWhole(algorithm.id, bytesOf("second")), algorithm.digestSize));
    EXPECT_EQ(omclm_HashFree(ctx, nullptr), 0);
}

TEST_P(HashByAlgorithm, InfoRecordMatchesTheTable)
{
    const Algorithm& algorithm = GetParam();
    OMCLMHashInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(omclm_HashInfo(algorithm.id, &info), 0);
    EXPECT_EQ(info.digestSize, algorithm.digestSize);
    EXPECT_EQ(info.blockSize, algorithm.blockSize);
    // The expectation is worked out from the id here because the table has no column for it. A new
    // algorithm counts as approved unless it is added to this condition.
    bool notApproved = algorithm.id == OMCLM_HASH_MD5 || algorithm.id == OMCLM_HASH_RMD160;
    EXPECT_EQ(info.approved, notApproved ? 0u : 1u);
}

// GoogleTest needs the names within a suite to be unique and free of hyphens and slashes. Two rows
// may share an id, but not a name.
INSTANTIATE_TEST_SUITE_P(Hashes, HashByAlgorithm, ::testing::ValuesIn(kAlgorithms),
                         testsupport::NameOfRow());

struct HashVectorFile {
    const char* name;
    OmclmHashID id;
    const char* path;
    bool portable = false;
};

// Prints the path, so a failing case points to its data file.
void PrintTo(const HashVectorFile& file, std::ostream* os)
{
    *os << file.path;
}

// For SHA-1 and SHA-256 the long-message file is run again in the portable form; the short-message
// files run once.
const HashVectorFile kVectorFiles[] = {
    {"SHA1Short", OMCLM_HASH_SHA1, "hashes/SHA1/SHA1ShortMsg.rsp"},
    {"SHA1Long", OMCLM_HASH_SHA1, "hashes/SHA1/SHA1LongMsg.rsp"},
    {"SHA1Long_Portable", OMCLM_HASH_SHA1, "hashes/SHA1/SHA1LongMsg.rsp", true},
    {"SHA256Short", OMCLM_HASH_SHA256, "hashes/SHA2/SHA256ShortMsg.rsp"},
    {"SHA256Long", OMCLM_HASH_SHA256, "hashes/SHA2/SHA256LongMsg.rsp"},
    {"SHA256Long_Portable", OMCLM_HASH_SHA256, "hashes/SHA2/SHA256LongMsg.rsp", true},
    {"SHA384Short", OMCLM_HASH_SHA384, "hashes/SHA2/SHA384ShortMsg.rsp"},
    {"SHA384Long", OMCLM_HASH_SHA384, "hashes/SHA2/SHA384LongMsg.rsp"},
    {"SHA512Short", OMCLM_HASH_SHA512, "hashes/SHA2/SHA512ShortMsg.rsp"},
    {"SHA512Long", OMCLM_HASH_SHA512, "hashes/SHA2/SHA512LongMsg.rsp"},
    {"SHA512_224Short", OMCLM_HASH_SHA512_224, "hashes/SHA2/SHA512_224ShortMsg.rsp"},
    {"SHA512_224Long", OMCLM_HASH_SHA512_224, "hashes/SHA2/SHA512_224LongMsg.rsp"},
    {"SHA512_256Short", OMCLM_HASH_SHA512_256, "hashes/SHA2/SHA512_256ShortMsg.rsp"},
    {"SHA512_256Long", OMCLM_HASH_SHA512_256, "hashes/SHA2/SHA512_256LongMsg.rsp"},
    {"MD5Rfc1321", OMCLM_HASH_MD5, "hashes/MD5/rfc-1321.txt"},
    {"RIPEMD160", OMCLM_HASH_RMD160, "hashes/ripemd160/ripevectors.txt"},
};

using PublishedVectors = ModuleTestInForm<HashVectorFile>;

TEST_P(PublishedVectors, EveryMessageGivesItsDigest)
{
    const HashVectorFile& file = GetParam();
    size_t checked = 0;
    for (const VectorRecord& record : readVectorFile(file.path)) {
        // Records that lack a length or a digest carry no test case and are passed over.
        if (!record.has("Len") || !record.has("MD"))
            continue;
        // Len counts bits, so Len = 24 keeps 3 bytes. For Len = 0 the one decoded byte is dropped,
        // leaving the empty message that digestWhole handles specially.
        Bytes message = fromHex(record.at("Msg"));
        message.resize(std::stoul(record.at("Len")) / 8); // "Len = 0" comes with "Msg = 00"
        const std::string& md = record.at("MD");
        // The digest size comes from the file itself: 40 hex digits mean 20 bytes.
        EXPECT_EQ(hexOfDigest(digestWhole(file.id, message), static_cast<unsigned>(md.size() / 2)), md)
            << "Len = " << record.at("Len");
        ++checked;
    }
    // Without this bound a file that parsed to nothing would pass. At least seven records must
    // have been compared.
    EXPECT_GT(checked, 6u);
}

INSTANTIATE_TEST_SUITE_P(Hashes, PublishedVectors, ::testing::ValuesIn(kVectorFiles),
                         testsupport::NameOfRow());

// The SHAVS pseudo-random test: 100 checkpoints, each after 1000 chained
// hashes of the last three digests.
using MonteCarlo = ModuleTestInForm<HashVectorFile>;

TEST_P(MonteCarlo, HundredCheckpointsOfChainedDigests)
{
    const HashVectorFile& file = GetParam();
    std::vector<VectorRecord> records = readVectorFile(file.path);
    Bytes seed;
    std::vector<std::string> checkpoints;
    for (const VectorRecord& record : records) {
        if (record.has("Seed"))
            seed = fromHex(record.at("Seed"));
        if (record.has("MD"))
            checkpoints.push_back(record.at("MD"));
    }
    // The count is checked first, because a short list would just make the loop below end early
    // and pass.
    ASSERT_EQ(checkpoints.size(), 100u);
    // The seed is as long as a digest, so no size column is needed in the table.
    const size_t digestSize = seed.size();
    for (const std::string& expected : checkpoints) {
        // The window starts as three copies of the seed. Each round hashes the three joined
        // together, 60 bytes for SHA-1, then drops the oldest and appends the new digest. Counting
        // from 3 to 1002 gives 1000 rounds.
        Bytes md[3] = {seed, seed, seed};
        Bytes next;
        for (int i = 3; i < 1003; ++i) {
            Bytes message = md[0];
            message.insert(message.end(), md[1].begin(), md[1].end());
            message.insert(message.end(), md[2].begin(), md[2].end());
            next = digestWhole(file.id, message);
            // digestWhole returns 64 bytes. Uncut, the unused tail would go into the next message
            // and spoil the chain.
            next.resize(digestSize);
            md[0] = md[1];
            md[1] = md[2];
            md[2] = next;
        }
        // The next checkpoint starts from the computed digest, not from the file's value, so after
        // one mismatch the later ones mean nothing. That is why the comparison is an ASSERT.
        seed = next;
        ASSERT_EQ(toHex(seed), expected);
    }
}

const HashVectorFile kMonteFiles[] = {
    {"SHA1", OMCLM_HASH_SHA1, "hashes/SHA1/SHA1Monte.rsp"},
    {"SHA1_Portable", OMCLM_HASH_SHA1, "hashes/SHA1/SHA1Monte.rsp", true},
    {"SHA256", OMCLM_HASH_SHA256, "hashes/SHA2/SHA256Monte.rsp"},
    {"SHA256_Portable", OMCLM_HASH_SHA256, "hashes/SHA2/SHA256Monte.rsp", true},
    {"SHA384", OMCLM_HASH_SHA384, "hashes/SHA2/SHA384Monte.rsp"},
    {"SHA512", OMCLM_HASH_SHA512, "hashes/SHA2/SHA512Monte.rsp"},
};

INSTANTIATE_TEST_SUITE_P(Hashes, MonteCarlo, ::testing::ValuesIn(kMonteFiles),
                         testsupport::NameOfRow());

using HashInterface = ModuleTest;

TEST_F(HashInterface, InfoRefusesUnknownIdsAndNamesTheRows)
{
    // The size field stays 0 in this test, and the calls with a known id are still expected to
    // succeed.
    OMCLMHashInfo info{};
    EXPECT_EQ(omclm_HashInfo(static_cast<OmclmHashID>(8), &info), 1003);
    EXPECT_EQ(omclm_HashInfo(OMCLM_HASH_SHA1, nullptr), 1001);
    ASSERT_EQ(omclm_HashInfo(OMCLM_HASH_SHA512_224, &info), 0);
    EXPECT_STREQ(info.name, "SHA-512/224");
    ASSERT_EQ(omclm_HashInfo(OMCLM_HASH_RMD160, &info), 0);
    EXPECT_STREQ(info.name, "RIPEMD-160");
    EXPECT_EQ(info.approved, 0u);
}

// The codes seen here are 1001 for a null pointer, 1003 for an unknown hash id, 1014 for a block
// of another kind and 1015 for a block that was not handed out.
TEST_F(HashInterface, ArgumentsAreCheckedInOrder)
{
    OMCLMHashContextData* ctx = nullptr;
    EXPECT_EQ(omclm_HashAlloc(nullptr, OMCLM_HASH_SHA1, nullptr), 1001);
    EXPECT_EQ(omclm_HashAlloc(&ctx, static_cast<OmclmHashID>(8), nullptr), 1003);
    ASSERT_EQ(omclm_HashAlloc(&ctx, OMCLM_HASH_SHA256, nullptr), 0);
    EXPECT_EQ(omclm_HashUpdate(ctx, nullptr, 0, nullptr), 1001) << "a null pointer even for length 0";
    EXPECT_EQ(omclm_HashUpdate(nullptr, "x", 1, nullptr), 1001);
    EXPECT_EQ(omclm_HashUpdate(ctx, "x", 0, nullptr), 0) << "length 0 changes nothing";
    unsigned char digest[32];
    ASSERT_EQ(omclm_HashFinal(ctx, digest, nullptr), 0);
    // This is the SHA-256 digest of the empty message, which shows that neither the refused
    // updates nor the one of length 0 changed the state.
    EXPECT_EQ(toHex(digest, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(omclm_HashFinal(ctx, nullptr, nullptr), 1001);
    EXPECT_EQ(omclm_HashReset(nullptr, nullptr), 1001);
    EXPECT_EQ(omclm_HashFree(nullptr, nullptr), 1001);

    // A block without the hash magic (here an HMAC context) is refused.
    OMCLMHMACContextData* hmac = nullptr;
    ASSERT_EQ(omclm_HMACAlloc(&hmac, OMCLM_HASH_SHA1, "k", 1, nullptr), 0);
    auto* wrong = reinterpret_cast<OMCLMHashContextData*>(hmac);
    EXPECT_EQ(omclm_HashUpdate(wrong, "x", 1, nullptr), 1014);
    EXPECT_EQ(omclm_HashFinal(wrong, digest, nullptr), 1014);
    EXPECT_EQ(omclm_HashReset(wrong, nullptr), 1014);
    EXPECT_EQ(omclm_HashFree(wrong, nullptr), 1014);
    // The HMAC context is released by its own function, and the 0 shows that the four refused
    // calls left it usable.
    EXPECT_EQ(omclm_HMACFree(hmac, nullptr), 0);

    EXPECT_EQ(omclm_HashOfBuffer(OMCLM_HASH_SHA1, nullptr, 0, digest, nullptr), 1001);
    EXPECT_EQ(omclm_HashOfBuffer(OMCLM_HASH_SHA1, "x", 1, nullptr, nullptr), 1001);
    EXPECT_EQ(omclm_HashOfBuffer(static_cast<OmclmHashID>(9), "x", 1, digest, nullptr), 1003);
    EXPECT_EQ(omclm_HashFree(ctx, nullptr), 0);

    // A block that looks like a context but was never handed out.
    alignas(16) unsigned char fake[sizeof(OMCLMHashContextData) + sizeof(OMCLM_SHA1_CTX)] = {};
    auto* header = reinterpret_cast<OMCLMHashContextData*>(fake);
    // The magic, size and inner pointer are filled in to look right, so that the refusal comes
    // from the block's origin and not from its contents. The block lives on the stack, so Free
    // must refuse it before releasing memory.
    header->header.magic = CLM_MAGIC_HASH;
    header->header.totalSize = sizeof fake;
    header->header.algContext = fake + sizeof(OMCLMHashContextData);
    EXPECT_EQ(omclm_HashFree(header, nullptr), 1015);
}

TEST(HashAlgorithmOperations, CheckOnlyTheirOwnArguments)
{
    // Callable without a module.
    OMCLM_SHA1_CTX sha1;
    EXPECT_EQ(omclm_SHA1_InitContext(nullptr), 1001);
    ASSERT_EQ(omclm_SHA1_InitContext(&sha1), 0);
    EXPECT_EQ(omclm_SHA1_Update(&sha1, nullptr, 3), 1001);
    EXPECT_EQ(omclm_SHA1_Update(nullptr, "abc", 3), 1001);
    EXPECT_EQ(omclm_SHA1_Update(&sha1, "abc", 0), 0);
    ASSERT_EQ(omclm_SHA1_Update(&sha1, "abc", 3), 0);
    unsigned char digest[20];
    // A refused Final must not finish the context: the call after it still has to give the digest
    // of "abc".
    EXPECT_EQ(omclm_SHA1_Final(&sha1, nullptr), 1001);
    ASSERT_EQ(omclm_SHA1_Final(&sha1, digest), 0);
    EXPECT_EQ(toHex(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");

    OMCLM_SHA512_CTX sha384;
    ASSERT_EQ(omclm_SHA384_InitContext(&sha384), 0);
    // SHA-384 works in the SHA-512 context type, and this field records which of the hashes it was
    // set up for.
    EXPECT_EQ(sha384.variant, static_cast<uint32_t>(OMCLM_HASH_SHA384));
    // The reported size may exceed the structure but not fall below it, so a block of that size
    // can hold one.
    EXPECT_GE(omclm_SHA512_ContextSize(), sizeof(OMCLM_SHA512_CTX));
}

} // namespace
