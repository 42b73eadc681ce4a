/*
 * Moves RSA key numbers between PEM files, plain byte strings and the module's own structures and
 * key objects, and signs or verifies with the result. Numbers come from openssl or from a vector
 * file, are loaded into a structure that is initialised and zeroized by its wrapper, and from
 * there become a key object through a define or generate call. Signing and verifying exist twice,
 * through the module and through openssl, so a test can check one against the other. Failed checks
 * here are non-fatal, so a helper carries on after one and still returns what it has.
 */
#include "clib/omclm/tests/RsaTestKit.h"

#include "tests/support/Subprocess.h"

#include <sstream>

namespace omclmtest {

namespace {

// Copies the bytes by iterator range, so zero bytes inside binary data or signatures do not cut
// the file short.
std::string writeTemp(const testsupport::TempDir& dir, const std::string& name, const Bytes& bytes)
{
    const std::string path = dir.file(name);
    EXPECT_TRUE(testsupport::writeFile(path, std::string(bytes.begin(), bytes.end())));
    return path;
}

} // namespace

// A Python script prints one hex number per line, and the loop below assigns those lines to the
// fields by position.
RsaNumbers readRsaNumbers(const std::string& privatePem)
{
    // Hex output is padded to an even digit count so that it splits into whole bytes: e = 65537
    // prints as 10001 and becomes 010001, which gives 01 00 01.
    const char* script = R"(
import sys
from cryptography.hazmat.primitives import serialization
k = serialization.load_pem_private_key(open(sys.argv[1], 'rb').read(), None).private_numbers()
for v in (k.public_numbers.n, k.public_numbers.e, k.d, k.p, k.q, k.dmp1, k.dmq1, k.iqmp):
    h = '%x' % v
    print(('0' + h) if len(h) % 2 else h)
)";
    testsupport::RunResult run = testsupport::run({"/usr/bin/python3", "-c", script, privatePem});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::istringstream lines(run.out);
    RsaNumbers numbers;
    // This order must match the tuple in the script, where dmp1, dmq1 and iqmp stand for dP, dQ
    // and qInv. If the script fails, the missing lines read as empty strings.
    for (Bytes* field : {&numbers.n, &numbers.e, &numbers.d, &numbers.p, &numbers.q, &numbers.dP, &numbers.dQ,
                         &numbers.qInv}) {
        std::string line;
        std::getline(lines, line);
        *field = fromHex(line);
    }
    return numbers;
}

// Walks the records in file order and keeps the latest n, p and q of the wanted section until a
// passing record with the wanted e supplies d. dP, dQ and qInv stay empty.
RsaNumbers nistRsaKey(unsigned bits, unsigned e)
{
    RsaNumbers numbers;
    const std::string section = "[mod = " + std::to_string(bits) + "]";
    for (const VectorRecord& record : readVectorFile("asymmetric/RSA/FIPS_186-2/SigVer15_186-3.rsp")) {
        if (record.section != section)
            continue;
        if (record.has("n"))
            numbers.n = fromHex(record.at("n"));
        if (record.has("p"))
            numbers.p = fromHex(record.at("p"));
        if (record.has("q"))
            numbers.q = fromHex(record.at("q"));
        if (record.has("e") && record.at("Result") == "P") {
            Bytes value = fromHex(record.at("e"));
            uint64_t v = 0;
            // Folds the big-endian bytes into an integer, so a zero-padded 00 01 00 01 still
            // compares equal to 65537.
            for (uint8_t b : value)
                v = v << 8 | b;
            if (v == e) {
                // Three bytes are enough for an exponent below 2^24. With e = 3 they are 00 00 03,
                // and the loop strips them to 03 to keep the rule of no leading zeros.
                numbers.e = Bytes{static_cast<uint8_t>(e >> 16), static_cast<uint8_t>(e >> 8), static_cast<uint8_t>(e)};
                while (!numbers.e.empty() && numbers.e[0] == 0)
                    numbers.e.erase(numbers.e.begin());
                numbers.d = fromHex(record.at("d"));
                break;
            }
        }
    }
    // d is set only on a match, so an empty d means that no record fitted.
    EXPECT_FALSE(numbers.d.empty()) << "no " << bits << "-bit key with e = " << e;
    return numbers;
}

OpensslRsaKey makeOpensslRsaKey(const testsupport::TempDir& dir, unsigned bits, unsigned e)
{
    OpensslRsaKey key;
    key.privatePem = dir.file("key.pem");
    key.publicPem = dir.file("pub.pem");
    testsupport::RunResult gen =
        testsupport::run({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + std::to_string(bits),
                          "-pkeyopt", "rsa_keygen_pubexp:" + std::to_string(e), "-out", key.privatePem});
    EXPECT_EQ(gen.exitCode, 0) << gen.err;
    // The public file is derived from the private one, so key generation has to come first.
    testsupport::RunResult pub = testsupport::run({"openssl", "pkey", "-in", key.privatePem, "-pubout", "-out", key.publicPem});
    EXPECT_EQ(pub.exitCode, 0) << pub.err;
    key.numbers = readRsaNumbers(key.privatePem);
    return key;
}

// The caller owns the returned number and releases it with omclm_BigIntFree.
OmclmBigInt* bigFrom(const Bytes& value)
{
    OmclmBigInt* n = omclm_BigIntAllocate();
    uint32_t size = static_cast<uint32_t>(value.size());
    EXPECT_EQ(omclm_BigIntFromBuffer(n, value.data(), &size, 0, 0, 0), 0);
    return n;
}

// Asks for the size with a null buffer, which answers OMCLM_SIZE_REQUEST instead of 0, then fills
// a buffer of that size.
Bytes bytesOf(const OmclmBigInt* n)
{
    uint32_t size = 0;
    EXPECT_EQ(omclm_BigIntToBuffer(n, nullptr, &size, nullptr, 0, 0, 0), OMCLM_SIZE_REQUEST);
    Bytes out(size);
    EXPECT_EQ(omclm_BigIntToBuffer(n, out.data(), &size, nullptr, 0, 0, 0), 0);
    out.resize(size);
    // Zero can come back as a single 00 byte. It is turned into an empty string to fit the form
    // without leading zeros.
    if (out.size() == 1 && out[0] == 0)
        out.clear();
    return out;
}

KeyObject::~KeyObject()
{
    reset();
}

void KeyObject::reset()
{
    if (!m_key)
        return;
    // The magic tells which free call owns the object.
    const uint32_t magic = *reinterpret_cast<const uint32_t*>(m_key);
    EXPECT_EQ(magic == 0xB613290Au ? omclm_PrivateKeyFree(m_key, nullptr) : omclm_PublicKeyFree(m_key, nullptr), 0);
    // Clearing the pointer lets the destructor run after an explicit reset without freeing twice.
    m_key = nullptr;
}

RsaPublicStruct::RsaPublicStruct()
{
    EXPECT_EQ(omclm_RSAKeyStructInit(OMCLM_KEYDATA_RSA_PUBLIC, &m_key), 0);
}

// Delegates to the default constructor because m_key.n and m_key.e are null until the init call
// has run.
RsaPublicStruct::RsaPublicStruct(const Bytes& n, const Bytes& e) : RsaPublicStruct()
{
    uint32_t size = static_cast<uint32_t>(n.size());
    EXPECT_EQ(omclm_BigIntFromBuffer(m_key.n, n.data(), &size, 0, 0, 0), 0);
    size = static_cast<uint32_t>(e.size());
    EXPECT_EQ(omclm_BigIntFromBuffer(m_key.e, e.data(), &size, 0, 0, 0), 0);
}

RsaPublicStruct::~RsaPublicStruct()
{
    EXPECT_EQ(omclm_RSAKeyStructZeroize(OMCLM_KEYDATA_RSA_PUBLIC, &m_key), 0);
}

RsaPrivateStruct::RsaPrivateStruct()
{
    EXPECT_EQ(omclm_RSAKeyStructInit(OMCLM_KEYDATA_RSA_PRIVATE, &m_key), 0);
}

RsaPrivateStruct::~RsaPrivateStruct()
{
    EXPECT_EQ(omclm_RSAKeyStructZeroize(OMCLM_KEYDATA_RSA_PRIVATE, &m_key), 0);
}

// The member pointer picks the number to load, so one function serves p, q, e and the others.
void RsaPrivateStruct::set(OmclmBigInt* OmclmRSAPrivateKey::*member, const Bytes& value)
{
    uint32_t size = static_cast<uint32_t>(value.size());
    EXPECT_EQ(omclm_BigIntFromBuffer(m_key.*member, value.data(), &size, 0, 0, 0), 0);
}

int defineRsaPublic(KeyObject& key, const Bytes& n, const Bytes& e)
{
    // The structure lasts only for this call and is zeroized on return, while the key object stays
    // in the caller's slot.
    RsaPublicStruct structure(n, e);
    return omclm_PublicKeyDefine(key.slot(), OMCLM_PK_RSA, OMCLM_KEYDATA_RSA_PUBLIC, structure.get(), 0, nullptr);
}

int completeRsaPrivate(KeyObject& key, const RsaNumbers& numbers)
{
    RsaPrivateStruct structure;
    structure.set(&OmclmRSAPrivateKey::p, numbers.p);
    structure.set(&OmclmRSAPrivateKey::q, numbers.q);
    structure.set(&OmclmRSAPrivateKey::e, numbers.e);
    return omclm_PrivateKeyGenerate(key.slot(), OMCLM_PK_RSA, OMCLM_KEYDATA_RSA_PRIVATE, structure.get(), 0, nullptr,
                                    nullptr, nullptr);
}

OmclmRSASignatureParams signatureParams(int hash, uint32_t saltLength, uint32_t hashInput)
{
    // Value initialisation zeroes whatever is not set below. The same hash serves the message and
    // the mask generation.
    OmclmRSASignatureParams params{};
    params.size = sizeof params;
    params.magic = OMCLM_RSA_SIG_PARAMS_MAGIC;
    params.hashInput = hashInput;
    params.hash = hash;
    params.mgf = 0;
    params.mgfHash = hash;
    params.saltLength = saltLength;
    return params;
}

Bytes rsaSign(OMCLMKeyObject* key, unsigned scheme, const OmclmRSASignatureParams* params, const Bytes& data,
              int* result)
{
    // 1024 bytes hold a signature for a modulus of up to 8192 bits. The length goes in as capacity
    // and comes back as the actual size.
    Bytes sig(1024);
    unsigned length = static_cast<unsigned>(sig.size());
    int code = omclm_PrivateKeySign(key, scheme, params, data.data(), static_cast<unsigned>(data.size()), sig.data(),
                                    &length, nullptr);
    // A caller that passes result judges the code itself, so a refusal is then no test failure.
    if (result)
        *result = code;
    else
        EXPECT_EQ(code, 0);
    if (code != 0)
        return {};
    sig.resize(length);
    return sig;
}

int rsaVerify(OMCLMKeyObject* key, unsigned scheme, const OmclmRSASignatureParams* params, const Bytes& data,
              const Bytes& sig, int* verified)
{
    // An empty vector may return a null data pointer. Pointing at this byte with length 0 passes
    // empty input without also passing null.
    static const uint8_t kNothing = 0;
    return omclm_PublicKeyVerifySignature(key, scheme, params, data.empty() ? &kNothing : data.data(),
                                          static_cast<unsigned>(data.size()), sig.empty() ? &kNothing : sig.data(),
                                          static_cast<unsigned>(sig.size()), verified, nullptr);
}

Bytes opensslRsaSign(const testsupport::TempDir& dir, const std::string& privatePem, const std::string& digest,
                     int saltLength, const Bytes& data)
{
    const std::string in = writeTemp(dir, "sign-in.bin", data);
    std::vector<std::string> argv = {"openssl", "dgst", "-" + digest, "-sign", privatePem};
    // Zero still selects PSS, with an empty salt; only a negative length leaves the default
    // padding.
    if (saltLength >= 0) {
        argv.insert(argv.end(), {"-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:" + std::to_string(saltLength)});
    }
    argv.insert(argv.end(), {"-out", dir.file("sig.bin"), in});
    testsupport::RunResult run = testsupport::run(argv);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string sig = testsupport::readFile(dir.file("sig.bin"));
    return Bytes(sig.begin(), sig.end());
}

// A non-zero exit is an ordinary answer here, returned as false and not reported as a test
// failure. With -rawin, openssl hashes the data itself using the given digest.
bool opensslRsaVerify(const testsupport::TempDir& dir, const std::string& publicPem, const std::string& digest,
                      int saltLength, const Bytes& data, const Bytes& sig)
{
    const std::string in = writeTemp(dir, "verify-in.bin", data);
    const std::string sigFile = writeTemp(dir, "verify-sig.bin", sig);
    std::vector<std::string> argv = {"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", publicPem, "-rawin",
                                     "-digest", digest, "-in", in, "-sigfile", sigFile};
    if (saltLength >= 0) {
        argv.insert(argv.end(), {"-pkeyopt", "rsa_padding_mode:pss", "-pkeyopt", "rsa_pss_saltlen:" + std::to_string(saltLength)});
    }
    testsupport::RunResult run = testsupport::run(argv);
    return run.exitCode == 0 && run.out.find("Signature Verified Successfully") != std::string::npos;
}

} // namespace omclmtest
