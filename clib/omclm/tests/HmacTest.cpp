// HMAC and PBKDF2: the RFC vectors, python3's hmac and openssl kdf as second
// implementations, the key-length rule, the spent-context rule and the
// argument checks (negative lengths included).
#include "clib/omclm/frame/clmModule.h"
#include "clib/omclm/tests/OmclmTestKit.h"
#include "tests/support/CaseNames.h"

#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

using namespace omclmtest;

namespace {

// Compares MACs and derived keys with vector files and with the output of python3 and openssl,
// then checks the result codes. A MAC context is allocated with its key, updated, finished, and
// needs a reset with a key before it can compute another MAC. The helpers ask the hash information
// call for digest and block sizes, so no size table is kept here. Tests run on the shared module
// fixture except the one that forces the error state, which starts the module and cleans it up by
// itself.
struct HmacFile {
    const char* name;
    OmclmHashID id;
    const char* path;
};

// SHA-512/224 and SHA-512/256 have no row here; the python3 comparison further down covers them.
const HmacFile kRfcFiles[] = {
    {"Rfc2202Md5", OMCLM_HASH_MD5, "HMAC/rfc-2202-md5.txt"},
    {"Rfc2202Sha1", OMCLM_HASH_SHA1, "HMAC/rfc-2202-sha1.txt"},
    {"Rfc2286Ripemd160", OMCLM_HASH_RMD160, "HMAC/rfc-2286-ripemd160.txt"},
    {"Rfc4231Sha256", OMCLM_HASH_SHA256, "HMAC/rfc-4231-sha256.txt"},
    {"Rfc4231Sha384", OMCLM_HASH_SHA384, "HMAC/rfc-4231-sha384.txt"},
    {"Rfc4231Sha512", OMCLM_HASH_SHA512, "HMAC/rfc-4231-sha512.txt"},
};

void PrintTo(const HmacFile& file, std::ostream* os)
{
    *os << file.path;
}

// Key and data must not be empty, since the one-call function refuses zero lengths with 1002. The
// result has 64 bytes whatever the hash, with the MAC at the front, and goes through hexMac to be
// cut.
Bytes hmacOneShot(OmclmHashID id, const Bytes& key, const Bytes& data)
{
    Bytes mac(64);
    EXPECT_EQ(omclm_HMACOfBuffer(id, key.data(), static_cast<int>(key.size()), data.data(),
                                 static_cast<int>(data.size()), mac.data(), nullptr),
              0);
    return mac;
}

// The record is zeroed and its size set before the call. EXPECT is used because the function
// returns a value.
unsigned digestSizeOf(OmclmHashID id)
{
    OMCLMHashInfo info{};
    info.size = sizeof info;
    EXPECT_EQ(omclm_HashInfo(id, &info), 0);
    return info.digestSize;
}

unsigned blockSizeOf(OmclmHashID id)
{
    OMCLMHashInfo info{};
    info.size = sizeof info;
    EXPECT_EQ(omclm_HashInfo(id, &info), 0);
    return info.blockSize;
}

// The buffer must hold at least a full digest of this hash, because that many bytes are read from
// it.
std::string hexMac(const Bytes& mac, OmclmHashID id)
{
    return toHex(mac.data(), digestSizeOf(id));
}

// ModuleTest has no parameter of its own, so the interface class adds GetParam to it.
class RfcVectors : public ModuleTest, public ::testing::WithParamInterface<HmacFile> {};

TEST_P(RfcVectors, OneShotAndContextGiveTheMac)
{
    const HmacFile& file = GetParam();
    size_t checked = 0;
    for (const VectorRecord& record : readVectorFile(file.path)) {
        // Entries without a key or a MAC are not test cases.
        if (!record.has("Key") || !record.has("MD"))
            continue;
        const Bytes key = fromHex(record.at("Key"));
        const Bytes data = fromHex(record.at("Msg"));
        const std::string& expected = record.at("MD");
        EXPECT_EQ(hexMac(hmacOneShot(file.id, key, data), file.id), expected) << "key " << record.at("Key");

        // The same through a context, the data in two updates.
        OMCLMHMACContextData* ctx = nullptr;
        ASSERT_EQ(omclm_HMACAlloc(&ctx, file.id, key.data(), static_cast<unsigned>(key.size()), nullptr), 0);
        // Integer division puts the odd byte in the second update: 7 bytes go in as 3 and 4. A
        // single byte would give 0 and 1, which works because an update of length 0 is accepted.
        int half = static_cast<int>(data.size() / 2);
        ASSERT_EQ(omclm_HMACUpdate(ctx, data.data(), half, nullptr), 0);
        ASSERT_EQ(omclm_HMACUpdate(ctx, data.data() + half, static_cast<int>(data.size()) - half, nullptr), 0);
        Bytes mac(64);
        ASSERT_EQ(omclm_HMACFinal(ctx, mac.data(), nullptr), 0);
        EXPECT_EQ(hexMac(mac, file.id), expected);
        ASSERT_EQ(omclm_HMACFree(ctx, nullptr), 0);
        ++checked;
    }
    // Keeps an unreadable or nearly empty file from passing without comparisons.
    EXPECT_GE(checked, 6u);
}

INSTANTIATE_TEST_SUITE_P(Hmac, RfcVectors, ::testing::ValuesIn(kRfcFiles),
                         testsupport::NameOfRow());

using HmacKeys = ModuleTest;

// HMAC pads a key of up to one block with zeros and replaces a longer one by its digest. The
// border is tested twice: against python3, and by using the key's digest as a key, which must give
// the same MAC for the longer key and a different one otherwise.
TEST_F(HmacKeys, BlockSizeKeyIsUsedAsItIsAndALongerOneIsHashedFirst)
{
    struct Hash {
        OmclmHashID id;
        const char* python;
    };
    const Hash hashes[] = {{OMCLM_HASH_MD5, "md5"},       {OMCLM_HASH_SHA1, "sha1"},
                           {OMCLM_HASH_RMD160, "ripemd160"}, {OMCLM_HASH_SHA256, "sha256"},
                           {OMCLM_HASH_SHA384, "sha384"}, {OMCLM_HASH_SHA512, "sha512"},
                           {OMCLM_HASH_SHA512_224, "sha512_224"}, {OMCLM_HASH_SHA512_256, "sha512_256"}};
    const Bytes data = bytesOf("block-size keys are not hashed");
    std::ostringstream script;
    script << "import hmac\n";
    std::vector<std::string> ours;
    for (const Hash& hash : hashes) {
        const unsigned block = blockSizeOf(hash.id);
        // For a 64-byte block these are keys of 63, 64 and 65 bytes; for a 128-byte block, 127,
        // 128 and 129.
        for (unsigned keyLen : {block - 1, block, block + 1}) {
            Bytes key(keyLen);
            for (unsigned i = 0; i < keyLen; ++i)
                key[i] = static_cast<uint8_t>(i * 5 + keyLen);
            // The results are kept in the order in which the script prints its own, as the two
            // lists are matched by position alone.
            ours.push_back(hexMac(hmacOneShot(hash.id, key, data), hash.id));
            // Key and data travel as hex, so no byte value can break the quoting of the script.
            // One python3 process answers all 24 cases.
            script << "print(hmac.new(bytes.fromhex('" << toHex(key) << "'), bytes.fromhex('" << toHex(data)
                   << "'), '" << hash.python << "').hexdigest())\n";

            Bytes hashedKey(64);
            ASSERT_EQ(omclm_HashOfBuffer(hash.id, key.data(), keyLen, hashedKey.data(), nullptr), 0);
            hashedKey.resize(digestSizeOf(hash.id));
            // With SHA-1, a 65-byte key and its 20-byte digest must give equal MACs. A 64-byte key
            // and its digest must not, or the key was hashed one byte too early.
            const bool sameAsHashedKey = hexMac(hmacOneShot(hash.id, hashedKey, data), hash.id) == ours.back();
            EXPECT_EQ(sameAsHashedKey, keyLen > block) << hash.python << " key of " << keyLen << " bytes";
        }
    }
    testsupport::RunResult python = testsupport::run({"/usr/bin/python3", "-c", script.str()});
    ASSERT_EQ(python.exitCode, 0) << python.err;
    std::istringstream lines(python.out);
    for (const std::string& mine : ours) {
        std::string theirs;
        // Stops if python3 printed fewer lines than there are results, instead of comparing with
        // empty text.
        ASSERT_TRUE(std::getline(lines, theirs));
        EXPECT_EQ(mine, theirs);
    }
}

using HmacContexts = ModuleTest;

// One context goes through four rounds: fresh, spent, reset with the same key, and reset with
// another key. The buffer has exactly the 32 bytes of SHA-256, so it can be turned to hex without
// cutting.
TEST_F(HmacContexts, SpentContextWorksAgainOnlyAfterReset)
{
    const Bytes key = bytesOf("key"), data = bytesOf("the same data");
    const std::string expected = hexMac(hmacOneShot(OMCLM_HASH_SHA256, key, data), OMCLM_HASH_SHA256);
    OMCLMHMACContextData* ctx = nullptr;
    ASSERT_EQ(omclm_HMACAlloc(&ctx, OMCLM_HASH_SHA256, key.data(), 3, nullptr), 0);
    Bytes mac(32);
    ASSERT_EQ(omclm_HMACUpdate(ctx, data.data(), static_cast<int>(data.size()), nullptr), 0);
    ASSERT_EQ(omclm_HMACFinal(ctx, mac.data(), nullptr), 0);
    EXPECT_EQ(toHex(mac), expected);

    // Both calls still return 0 on a spent context. The caller gets no error code, and just the
    // value shows that the result is not the MAC.
    ASSERT_EQ(omclm_HMACUpdate(ctx, data.data(), static_cast<int>(data.size()), nullptr), 0);
    ASSERT_EQ(omclm_HMACFinal(ctx, mac.data(), nullptr), 0);
    EXPECT_NE(toHex(mac), expected) << "a spent context does not compute the MAC";

    // The key has to be passed again, as Reset refuses a null key with 1001.
    ASSERT_EQ(omclm_HMACReset(ctx, key.data(), 3, nullptr), 0);
    ASSERT_EQ(omclm_HMACUpdate(ctx, data.data(), static_cast<int>(data.size()), nullptr), 0);
    ASSERT_EQ(omclm_HMACFinal(ctx, mac.data(), nullptr), 0);
    EXPECT_EQ(toHex(mac), expected) << "after a reset with the key it does";

    // 200 bytes are more than the 64-byte block of SHA-256, so this also takes Reset through the
    // hashing of long keys, after a 3-byte key was in use.
    const Bytes otherKey(200, 0x42);
    ASSERT_EQ(omclm_HMACReset(ctx, otherKey.data(), 200, nullptr), 0);
    ASSERT_EQ(omclm_HMACUpdate(ctx, data.data(), static_cast<int>(data.size()), nullptr), 0);
    ASSERT_EQ(omclm_HMACFinal(ctx, mac.data(), nullptr), 0);
    EXPECT_EQ(toHex(mac), hexMac(hmacOneShot(OMCLM_HASH_SHA256, otherKey, data), OMCLM_HASH_SHA256))
        << "a reset may bring a new key";
    EXPECT_EQ(omclm_HMACFree(ctx, nullptr), 0);
}

// Here 1001 stands for a null pointer, 1002 for a length that is not allowed, 1003 for an unknown
// hash and 1014 for a context of the wrong kind.
TEST_F(HmacContexts, ArgumentsAreRefusedNegativeLengthsIncluded)
{
    OMCLMHMACContextData* ctx = nullptr;
    unsigned char mac[64];
    EXPECT_EQ(omclm_HMACAlloc(nullptr, OMCLM_HASH_SHA1, "k", 1, nullptr), 1001);
    EXPECT_EQ(omclm_HMACAlloc(&ctx, OMCLM_HASH_SHA1, nullptr, 1, nullptr), 1001);
    EXPECT_EQ(omclm_HMACAlloc(&ctx, OMCLM_HASH_SHA1, "k", 0, nullptr), 1002);
    EXPECT_EQ(omclm_HMACAlloc(&ctx, static_cast<OmclmHashID>(9), "k", 1, nullptr), 1003);
    ASSERT_EQ(omclm_HMACAlloc(&ctx, OMCLM_HASH_SHA1, "k", 1, nullptr), 0);

    // The length is a signed int. Taken as unsigned, -1 would be 4294967295 bytes.
    EXPECT_EQ(omclm_HMACUpdate(ctx, "data", -1, nullptr), 1002) << "never a huge unsigned read";
    // The smallest int is tried as well because it has no positive counterpart, so a check that
    // negates the length would fail on it.
    EXPECT_EQ(omclm_HMACUpdate(ctx, "data", INT32_MIN, nullptr), 1002);
    EXPECT_EQ(omclm_HMACUpdate(ctx, nullptr, 4, nullptr), 1001);
    // An update of length 0 is accepted, while the one-call function refuses zero data length with
    // 1002, as a row below shows.
    EXPECT_EQ(omclm_HMACUpdate(ctx, "data", 0, nullptr), 0);
    EXPECT_EQ(omclm_HMACFinal(ctx, nullptr, nullptr), 1001);
    EXPECT_EQ(omclm_HMACReset(ctx, "k", 0, nullptr), 1002);
    EXPECT_EQ(omclm_HMACReset(ctx, nullptr, 1, nullptr), 1001);

    OMCLMHashContextData* hash = nullptr;
    ASSERT_EQ(omclm_HashAlloc(&hash, OMCLM_HASH_SHA1, nullptr), 0);
    // The reverse of the hash test: a hash context is passed as an HMAC context. Its own Free
    // returns 0 afterwards, so the refused calls did not release it.
    auto* wrong = reinterpret_cast<OMCLMHMACContextData*>(hash);
    EXPECT_EQ(omclm_HMACUpdate(wrong, "x", 1, nullptr), 1014);
    EXPECT_EQ(omclm_HMACFinal(wrong, mac, nullptr), 1014);
    EXPECT_EQ(omclm_HMACReset(wrong, "k", 1, nullptr), 1014);
    EXPECT_EQ(omclm_HMACFree(wrong, nullptr), 1014);
    EXPECT_EQ(omclm_HashFree(hash, nullptr), 0);
    EXPECT_EQ(omclm_HMACFree(ctx, nullptr), 0);

    struct Row {
        const char* name;
        const void* key;
        int keyLen;
        const void* data;
        int dataLen;
        unsigned char* mac;
        int expected;
    };
    // Each row spoils one argument and keeps the others valid, so the code can be traced to that
    // argument.
    const Row rows[] = {
        {"null key", nullptr, 1, "d", 1, mac, 1001},
        {"null data", "k", 1, nullptr, 1, mac, 1001},
        {"null mac", "k", 1, "d", 1, nullptr, 1001},
        {"zero key length", "k", 0, "d", 1, mac, 1002},
        {"zero data length", "k", 1, "d", 0, mac, 1002},
        {"negative key length", "k", -1, "d", 1, mac, 1002},
        {"negative data length", "k", 1, "d", -5, mac, 1002},
    };
    for (const Row& row : rows)
        EXPECT_EQ(omclm_HMACOfBuffer(OMCLM_HASH_SHA1, row.key, row.keyLen, row.data, row.dataLen, row.mac, nullptr),
                  row.expected)
            << row.name;
}

// Uses plain TEST because the module ends up in its error state and is shut down here, where the
// result of the cleanup is the point of the test.
TEST(HmacStates, FreeInTheErrorStateLeavesTheInnerContextToTheSweep)
{
    ASSERT_EQ(omclm_InitializeModule(1, 1), 0);
    OMCLMHMACContextData* ctx = nullptr;
    ASSERT_EQ(omclm_HMACAlloc(&ctx, OMCLM_HASH_SHA1, "k", 1, nullptr), 0);
    // The context is allocated before the error is set, so it exists when the state changes. From
    // then on Update and Final return 1017.
    clmSetFatalError(3, nullptr);
    unsigned char mac[20];
    EXPECT_EQ(omclm_HMACUpdate(ctx, "x", 1, nullptr), 1017);
    EXPECT_EQ(omclm_HMACFinal(ctx, mac, nullptr), 1017);
    // Free still reports success in the error state, so the caller can let go of the handle. The
    // leftover inner context shows up in the cleanup's result alone.
    EXPECT_EQ(omclm_HMACFree(ctx, nullptr), 0);
    EXPECT_EQ(omclm_CleanupAtExit(), 1018) << "the inner hash context was left for the sweep";
}

// PBKDF2.
using KeyDerivation = ModuleTest;

// The vector file writes a zero byte as a backslash and the digit 0, so the ten characters
// pass\0word become nine bytes. Other backslashes, including one at the end of the text, are kept.
// The result must be used with its size, since a C string would end at the zero byte.
std::string unescapeNul(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '0') {
            out += '\0';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST_F(KeyDerivation, Rfc6070Vectors)
{
    size_t checked = 0;
    for (const VectorRecord& record : readVectorFile("KDF/rfc-6070-PBKDF2-SHA1.txt")) {
        if (!record.has("DERIVED_KEY"))
            continue;
        const unsigned iterations = static_cast<unsigned>(std::stoul(record.at("ITERATIONS")));
        // 16777216 iterations take tens of seconds; the other vectors cover
        // the same loop.
        if (iterations > 100000)
            continue;
        const std::string password = unescapeNul(record.at("PASSWORD"));
        const std::string salt = unescapeNul(record.at("SALT"));
        // The output buffer takes its size from the record, so outputs longer than one 20-byte
        // SHA-1 digest are derived and compared in full.
        Bytes out(std::stoul(record.at("LENGTH")));
        ASSERT_EQ(omclm_DeriveSymmetricKey(password.data(), static_cast<unsigned>(password.size()), OMCLM_HASH_SHA1,
                                           iterations, salt.data(), static_cast<unsigned>(salt.size()), out.data(),
                                           static_cast<unsigned>(out.size()), nullptr),
                  0);
        EXPECT_EQ(toHex(out), record.at("DERIVED_KEY")) << "COUNT = " << record.at("COUNT");
        ++checked;
    }
    // An exact count, unlike the lower bounds elsewhere: a record that is lost, or skipped by the
    // iteration limit by mistake, fails the test.
    EXPECT_EQ(checked, 5u);
}

TEST_F(KeyDerivation, MatchesOpensslKdf)
{
    struct Row {
        const char* name;
        OmclmHashID id;
        const char* digest;
        // Password and salt are std::string so that a row can own a generated text such as the
        // 100-byte password.
        std::string password;
        std::string salt;
        unsigned iterations;
        unsigned length;
    };
    // PBKDF2 joins digest-sized blocks and cuts the last one. With SHA-256, 40 bytes are 32 and 8;
    // with SHA-512/224, 80 are 28, 28 and 24; with MD5, 33 are 16, 16 and 1. The 100-byte password
    // exceeds the 64-byte block, so HMAC hashes it first.
    const Row rows[] = {
        {"one block", OMCLM_HASH_SHA256, "SHA256", "password", "salt", 1, 32},
        {"two blocks, truncated", OMCLM_HASH_SHA256, "SHA256", "password", "salt", 2, 40},
        {"many iterations", OMCLM_HASH_SHA256, "SHA256", "correct horse", "battery staple", 1000, 64},
        {"password longer than a block", OMCLM_HASH_SHA256, "SHA256", std::string(100, 'p'), "s", 3, 20},
        {"SHA-512 with short output", OMCLM_HASH_SHA512, "SHA512", "pw", "NaCl", 5, 7},
        {"SHA-512/224 over three blocks", OMCLM_HASH_SHA512_224, "SHA512-224", "pw", "NaCl", 2, 80},
        {"MD5", OMCLM_HASH_MD5, "MD5", "pw", "NaCl", 4, 33},
    };
    for (const Row& row : rows) {
        Bytes out(row.length);
        ASSERT_EQ(omclm_DeriveSymmetricKey(row.password.data(), static_cast<unsigned>(row.password.size()), row.id,
                                           row.iterations, row.salt.data(), static_cast<unsigned>(row.salt.size()),
                                           out.data(), row.length, nullptr),
                  0)
            << row.name;
        // Password and salt are passed as hex, so spaces or other special characters can't change
        // how openssl reads its options.
        testsupport::RunResult kdf = testsupport::run(
            {"openssl", "kdf", "-keylen", std::to_string(row.length), "-kdfopt", std::string("digest:") + row.digest,
             "-kdfopt", "hexpass:" + toHex(bytesOf(row.password)), "-kdfopt", "hexsalt:" + toHex(bytesOf(row.salt)),
             "-kdfopt", "iter:" + std::to_string(row.iterations), "PBKDF2"});
        ASSERT_EQ(kdf.exitCode, 0) << kdf.err;
        // openssl prints the key as upper-case hex pairs joined by colons. Keeping the hex digits
        // and lowering them turns AB:CD into abcd, the form toHex gives.
        std::string expected;
        for (char c : kdf.out)
            if (std::isxdigit(static_cast<unsigned char>(c)))
                expected += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(toHex(out), expected) << row.name;
    }
}

// Zero counts and lengths give 1002, null pointers 1001 and an unknown hash 1003. The rows with a
// null pointer keep a length above zero, so that the length check can't be what refuses them.
TEST_F(KeyDerivation, RefusesZeroAndNullArguments)
{
    unsigned char out[16];
    struct Row {
        const char* name;
        const void* password;
        unsigned passwordLen;
        OmclmHashID id;
        unsigned iterations;
        const void* salt;
        unsigned saltLen;
        unsigned char* out;
        unsigned outLen;
        int expected;
    };
    const Row rows[] = {
        {"iterations 0", "pw", 2, OMCLM_HASH_SHA1, 0, "s", 1, out, 16, 1002},
        {"empty password", "pw", 0, OMCLM_HASH_SHA1, 1, "s", 1, out, 16, 1002},
        {"empty salt", "pw", 2, OMCLM_HASH_SHA1, 1, "s", 0, out, 16, 1002},
        {"no output", "pw", 2, OMCLM_HASH_SHA1, 1, "s", 1, out, 0, 1002},
        {"null password", nullptr, 2, OMCLM_HASH_SHA1, 1, "s", 1, out, 16, 1001},
        {"null salt", "pw", 2, OMCLM_HASH_SHA1, 1, nullptr, 1, out, 16, 1001},
        {"null output", "pw", 2, OMCLM_HASH_SHA1, 1, "s", 1, nullptr, 16, 1001},
        {"unknown hash", "pw", 2, static_cast<OmclmHashID>(8), 1, "s", 1, out, 16, 1003},
    };
    for (const Row& row : rows)
        EXPECT_EQ(omclm_DeriveSymmetricKey(row.password, row.passwordLen, row.id, row.iterations, row.salt,
                                           row.saltLen, row.out, row.outLen, nullptr),
                  row.expected)
            << row.name;
}

} // namespace
