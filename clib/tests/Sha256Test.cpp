// SHA-256 against the NIST SHAVS byte-oriented vectors and against
// sha256sum over messages fed in pieces.
#include "clib/tests/HexText.h"
#include "om/omsha256.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Compares SHA-256 digests, as lowercase hex text, with three references: installed vector files,
// literals in the code and the sha256sum program. Most checks go through digestInPieces, which
// takes a context through create, update, finalize, digest and destroy, so the same message can be
// hashed whole or cut at chosen places. The Monte Carlo and raw state tests drive the context
// themselves, because they reuse it or read it midway. Tests that need the vector files skip when
// those are not installed; the others do not depend on them.
const char* const kVectorDir = "/usr/lib/python3/dist-packages/cryptography_vectors/hashes/SHA2/";

std::string toHex(const unsigned char* bytes, size_t length)
{
    return clibtest::hexOf(std::string(reinterpret_cast<const char*>(bytes), length));
}

using clibtest::fromHex;

// Feeds the message in the given piece sizes (cycled), empty ones included.
std::string digestInPieces(const std::string& message, const std::vector<size_t>& pieces)
{
    om_sha256* sha = om_sha256_create();
    if (!sha)
        return "no context";
    size_t at = 0;
    // The i == 0 case gives an empty message one update of zero bytes. A non-empty list needs at
    // least one nonzero size, or a non-empty message would never be used up.
    for (size_t i = 0; at < message.size() || i == 0; ++i) {
        size_t take = pieces.empty() ? message.size() : pieces[i % pieces.size()];
        // The last piece is cut to what remains: with sizes 1, 0, 63 a 56-byte message goes in as
        // 1, 0 and 55 bytes.
        if (take > message.size() - at)
            take = message.size() - at;
        om_sha256_update(sha, message.data() + at, take);
        at += take;
    }
    om_sha256_finalize(sha);
    unsigned char digest[OM_SHA256_DIGEST_LENGTH];
    om_sha256_digest(sha, digest);
    om_sha256_destroy(sha);
    return toHex(digest, sizeof digest);
}

std::string digest(const std::string& message)
{
    // An empty list of sizes makes digestInPieces pass the whole message in one update.
    return digestInPieces(message, {});
}

std::string sha256sum(const std::string& message)
{
    // Without a file argument sha256sum reads standard input.
    const testsupport::RunResult result = testsupport::run({"/usr/bin/sha256sum"}, message);
    // The error text can't equal a 64-digit digest, so a failed run shows up in the caller's
    // comparison together with its reason.
    if (result.exitCode != 0 || result.out.size() < 64)
        return "sha256sum failed: " + result.err;
    return result.out.substr(0, 64);
}

struct Vector {
    std::string message;
    std::string digest;
};

// "Len = <bits>", "Msg = <hex>", "MD = <hex>" triples of a .rsp file.
std::vector<Vector> readVectors(const std::string& path)
{
    std::vector<Vector> vectors;
    std::ifstream in(path);
    std::string line;
    // -1 means no Len line is waiting for its MD, so an MD line without one adds no vector.
    long bits = -1;
    std::string message;
    while (std::getline(in, line)) {
        // getline leaves the carriage return of a CRLF line ending, which would otherwise become
        // part of the expected digest.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("Len = ", 0) == 0) {
            bits = std::stol(line.substr(6));
        } else if (line.rfind("Msg = ", 0) == 0) {
            // Len counts bits, so Len = 24 keeps 3 bytes, and Len = 0 gives the empty message
            // whatever Msg holds. This relies on Len coming before Msg.
            message = fromHex(line.substr(6)).substr(0, static_cast<size_t>(bits / 8));
        } else if (line.rfind("MD = ", 0) == 0 && bits >= 0) {
            vectors.push_back({message, line.substr(5)});
            bits = -1;
        }
    }
    return vectors;
}

bool haveVectors()
{
    // The short message file stands for the whole set; if another one is missing, the count checks
    // in the tests fail.
    return std::ifstream(std::string(kVectorDir) + "SHA256ShortMsg.rsp").good();
}

TEST(ClibSha256, NistShortAndLongMessages)
{
    if (!haveVectors())
        GTEST_SKIP() << "python3-cryptography-vectors is not installed; FipsExamples covers the known answers";
    for (const char* file : {"SHA256ShortMsg.rsp", "SHA256LongMsg.rsp"}) {
        const std::vector<Vector> vectors = readVectors(std::string(kVectorDir) + file);
        // An unreadable file yields no vectors, and without this check the loop below would pass
        // having compared nothing.
        ASSERT_GE(vectors.size(), 64u) << file;
        for (const Vector& v : vectors) {
            EXPECT_EQ(digest(v.message), v.digest) << file << " length " << v.message.size();
            // Odd piece sizes cross every block border differently.
            EXPECT_EQ(digestInPieces(v.message, {7, 0, 61, 1}), v.digest) << file << " length " << v.message.size();
        }
    }
}

TEST(ClibSha256, NistMonteCarlo)
{
    if (!haveVectors())
        GTEST_SKIP() << "python3-cryptography-vectors is not installed";
    std::ifstream in(std::string(kVectorDir) + "SHA256Monte.rsp");
    std::string line;
    std::string seed;
    std::vector<std::string> checkpoints;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("Seed = ", 0) == 0)
            seed = fromHex(line.substr(7));
        else if (line.rfind("MD = ", 0) == 0)
            checkpoints.push_back(line.substr(5));
    }
    // These checks also catch a missing or differently laid out file, which would leave the seed
    // or the checkpoints empty.
    ASSERT_EQ(seed.size(), 32u);
    ASSERT_EQ(checkpoints.size(), 100u);
    // One context, re-initialised for each message.
    om_sha256* sha = om_sha256_create();
    ASSERT_NE(sha, nullptr);
    for (const std::string& expected : checkpoints) {
        // Each message is the last three digests joined, 96 bytes; at the start of a round all
        // three are the seed.
        std::string md[3] = {seed, seed, seed};
        // i runs from 3 to 1002, which is 1000 digests for each checkpoint and 100,000 over the
        // 100 checkpoints.
        for (int i = 3; i < 1003; ++i) {
            const std::string message = md[0] + md[1] + md[2];
            // The context was finalized by the previous message, so it must be initialised again
            // before it takes new data.
            om_sha256_init(sha);
            om_sha256_update(sha, message.data(), message.size());
            om_sha256_finalize(sha);
            unsigned char out[OM_SHA256_DIGEST_LENGTH];
            om_sha256_digest(sha, out);
            md[0] = md[1];
            md[1] = md[2];
            md[2] = std::string(reinterpret_cast<char*>(out), sizeof out);
        }
        // The round's last digest is both the value to check and the next seed. A wrong one would
        // spoil every later round, so the test stops at the first mismatch.
        seed = md[2];
        ASSERT_EQ(toHex(reinterpret_cast<const unsigned char*>(seed.data()), seed.size()), expected);
    }
    om_sha256_destroy(sha);
}

TEST(ClibSha256, FipsExamples)
{
    // The second message is 56 bytes, so its padding spills into a second block. The million bytes
    // fill exactly 15625 blocks, leaving the padding a block of its own.
    struct Row {
        std::string message;
        const char* digest;
    } rows[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(digest(row.message), row.digest) << row.message.size();
        // 1, 0 and 63 fill a block over several updates, 64 is a whole block, and 65 runs one byte
        // over. A cycle is 193 bytes, three blocks and one byte, so each cycle starts one byte
        // further into a block.
        EXPECT_EQ(digestInPieces(row.message, {1, 0, 63, 64, 65}), row.digest) << row.message.size();
    }
}

TEST(ClibSha256, PaddingBordersMatchSha256sum)
{
    // 55 bytes leave room for the length in the last block; 56 to 63 need a
    // second padding block; 64 fills a block exactly.
    for (size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128}) {
        // 119 and 120 repeat the 55 and 56 border one block later, as 64 + 55 and 64 + 56.
        std::string message;
        for (size_t i = 0; i < length; ++i)
            message += static_cast<char>('a' + i % 26);
        EXPECT_EQ(digest(message), sha256sum(message)) << "length " << length;
    }
}

TEST(ClibSha256, DigestBeforeFinalizeIsTheRawState)
{
    om_sha256* sha = om_sha256_create();
    ASSERT_NE(sha, nullptr);
    unsigned char out[OM_SHA256_DIGEST_LENGTH];
    om_sha256_digest(sha, out);
    // H0..H7 of FIPS 180-4, big-endian.
    EXPECT_EQ(toHex(out, sizeof out), "6a09e667bb67ae853c6ef372a54ff53a510e527f9b05688c1f83d9ab5be0cd19");
    // Fewer than 64 bytes only wait in the chunk buffer.
    om_sha256_update(sha, "abc", 3);
    om_sha256_digest(sha, out);
    EXPECT_EQ(toHex(out, sizeof out), "6a09e667bb67ae853c6ef372a54ff53a510e527f9b05688c1f83d9ab5be0cd19");
    om_sha256_finalize(sha);
    // The result is the known digest of "abc", so the two earlier reads left the state and the
    // waiting bytes as they were.
    om_sha256_digest(sha, out);
    EXPECT_EQ(toHex(out, sizeof out), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    om_sha256_destroy(sha);
}

TEST(ClibSha256, RandomFilesInRandomPiecesMatchSha256sum)
{
    const unsigned seed = std::random_device{}();
    // A failure prints the seed, which is enough to rebuild the same contents and piece sizes.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    testsupport::TempDir dir;
    for (int file = 0; file < 6; ++file) {
        std::string content(std::uniform_int_distribution<size_t>(0, 300000)(random), '\0');
        for (char& c : content)
            c = static_cast<char>(random());
        const std::string path = dir.file("f" + std::to_string(file));
        ASSERT_TRUE(testsupport::writeFile(path, content));
        std::vector<size_t> pieces(50);
        // About one piece in four is empty, the others are 1 to 5000 bytes. digestInPieces starts
        // the 50 sizes over when the content is longer than their sum.
        for (size_t& piece : pieces)
            piece = random() % 4 == 0 ? 0 : std::uniform_int_distribution<size_t>(1, 5000)(random);
        const testsupport::RunResult sum = testsupport::run({"/usr/bin/sha256sum", path});
        ASSERT_EQ(sum.exitCode, 0) << sum.err;
        // sha256sum prints the 64 hex digits first and the file name after them, so only the start
        // of the output is compared.
        EXPECT_EQ(digestInPieces(content, pieces), sum.out.substr(0, 64)) << "length " << content.size();
    }
}

} // namespace
