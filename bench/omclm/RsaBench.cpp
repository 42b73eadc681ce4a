// RSA signing and verification of the crypto module against OpenSSL's EVP
// in the same run: 2048- and 4096-bit keys with e = 65537 made by OpenSSL,
// PKCS#1 v1.5 signatures over a SHA-256 digest (the manifest's form). Both
// sides sign with CRT and blinding. A measurement, not a test.
//
//   omclm_rsa_bench [benchmark flags]
#include "omclm/omclm.h"

#include "bench/support/GoogleBenchRows.h"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Holds one key pair in both libraries' forms. The pointers stay in the map inside keys() for the
// rest of the run; benchmarks borrow them and must not free them.
struct Keys {
    EVP_PKEY* openssl = nullptr;
    OMCLMKeyObject* privateKey = nullptr;
    OMCLMKeyObject* publicKey = nullptr;
};

// Since `bn` starts null, OpenSSL allocates the number and the caller must free it. The result is
// big-endian without leading zeros: e = 65537 becomes the three bytes 01 00 01.
Bytes bytesOf(const EVP_PKEY* key, const char* name)
{
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

void load(OmclmBigInt* n, const Bytes& value)
{
    uint32_t size = static_cast<uint32_t>(value.size());
    omclm_BigIntFromBuffer(n, value.data(), &size, 0, 0, 0);
}

// Ends the whole process, so setup code can go on after a check without handling the failed case.
void fail(const char* what, int code)
{
    std::fprintf(stderr, "%s failed: %d\n", what, code);
    std::exit(1);
}

// One key pair per size for the whole run, the same on both sides.
const Keys& keys(unsigned bits)
{
    // The library may call a benchmark function several times while it settles the iteration
    // count, so keys are kept instead of made again. References into a std::map stay valid when
    // another size is added, which makes returning them sound.
    static std::map<unsigned, Keys> made;
    auto found = made.find(bits);
    if (found != made.end())
        return found->second;
    Keys k;
    k.openssl = EVP_RSA_gen(bits);
    if (!k.openssl)
        fail("EVP_RSA_gen", 0);
    // The module's key is built from OpenSSL's two primes and public exponent, so both sides work
    // with the same key. The init call must come before load writes into the template's numbers.
    OmclmRSAPrivateKey tpl{};
    omclm_RSAKeyStructInit(OMCLM_KEYDATA_RSA_PRIVATE, &tpl);
    load(tpl.p, bytesOf(k.openssl, OSSL_PKEY_PARAM_RSA_FACTOR1));
    load(tpl.q, bytesOf(k.openssl, OSSL_PKEY_PARAM_RSA_FACTOR2));
    load(tpl.e, bytesOf(k.openssl, OSSL_PKEY_PARAM_RSA_E));
    int result = omclm_PrivateKeyGenerate(&k.privateKey, OMCLM_PK_RSA, OMCLM_KEYDATA_RSA_PRIVATE, &tpl, 0, nullptr,
                                          nullptr, nullptr);
    // The template holds the secret primes, so it is wiped before the result is checked; fail()
    // would otherwise exit with them still in place.
    omclm_RSAKeyStructZeroize(OMCLM_KEYDATA_RSA_PRIVATE, &tpl);
    if (result != 0)
        fail("omclm_PrivateKeyGenerate", result);
    result = omclm_PrivateKeyDerivePublic(&k.publicKey, k.privateKey, nullptr);
    if (result != 0)
        fail("omclm_PrivateKeyDerivePublic", result);
    // Stored only after every step has succeeded. The assignment yields the map's entry, so the
    // reference returned is not to the local `k`.
    return made[bits] = k;
}

// 32 bytes is the length of a SHA-256 digest. The value can be arbitrary because signing and
// verifying take it as already hashed.
const Bytes& digest()
{
    static const Bytes value(32, 0x5C);
    return value;
}

// The hash id names the digest's algorithm, which PKCS#1 v1.5 encodes into the signature. That
// padding has no mask function and no salt.
OmclmRSASignatureParams params()
{
    OmclmRSASignatureParams p{};
    p.size = sizeof p;
    p.magic = OMCLM_RSA_SIG_PARAMS_MAGIC;
    p.hashInput = 0;
    p.hash = OMCLM_HASH_SHA256;
    p.mgfHash = OMCLM_HASH_SHA256;
    p.saltLength = 4;
    return p;
}

// Makes one complete signature with a context of its own. It is the timed body of the OpenSSL
// signing benchmark and also supplies the signature that both verification benchmarks check.
// Padding and digest can be set only after sign_init.
Bytes opensslSign(EVP_PKEY* key)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    size_t length = 0;
    // With a null buffer this only reports the largest signature size, 256 bytes for a 2048-bit
    // key; the second call signs and sets the actual length.
    EVP_PKEY_sign(ctx, nullptr, &length, digest().data(), digest().size());
    Bytes sig(length);
    if (EVP_PKEY_sign(ctx, sig.data(), &length, digest().data(), digest().size()) != 1)
        fail("EVP_PKEY_sign", 0);
    EVP_PKEY_CTX_free(ctx);
    sig.resize(length);
    return sig;
}

void omclmSign(benchmark::State& state, unsigned bits)
{
    const Keys& k = keys(bits);
    const OmclmRSASignatureParams p = params();
    // An RSA signature is as long as the modulus: 4096 / 8 = 512 bytes.
    Bytes sig(bits / 8);
    for (auto _ : state) {
        unsigned length = static_cast<unsigned>(sig.size());
        int result = omclm_PrivateKeySign(k.privateKey, OMCLM_SCHEME_RSA_PKCS1, &p, digest().data(),
                                          static_cast<unsigned>(digest().size()), sig.data(), &length, nullptr);
        if (result != 0)
            state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig.data());
    }
}

// Checks a signature made by OpenSSL, so success also shows that both libraries agree on the key
// and the encoding.
void omclmVerify(benchmark::State& state, unsigned bits)
{
    const Keys& k = keys(bits);
    const OmclmRSASignatureParams p = params();
    const Bytes sig = opensslSign(k.openssl);
    for (auto _ : state) {
        // Cleared in each iteration so that an earlier success cannot stand in for a later
        // failure; the verdict is read from here, not from the return value.
        int verified = 0;
        omclm_PublicKeyVerifySignature(k.publicKey, OMCLM_SCHEME_RSA_PKCS1, &p, digest().data(),
                                       static_cast<unsigned>(digest().size()), sig.data(),
                                       static_cast<unsigned>(sig.size()), &verified, nullptr);
        if (verified != 1)
            state.SkipWithError("not verified");
    }
}

// The timing covers all of opensslSign: context, settings, size query, buffer and signature.
void opensslSignBench(benchmark::State& state, unsigned bits)
{
    const Keys& k = keys(bits);
    for (auto _ : state)
        benchmark::DoNotOptimize(opensslSign(k.openssl));
}

// The context is made once, but its initialisation and settings are repeated inside the timed
// loop.
void opensslVerify(benchmark::State& state, unsigned bits)
{
    const Keys& k = keys(bits);
    const Bytes sig = opensslSign(k.openssl);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.openssl, nullptr);
    for (auto _ : state) {
        EVP_PKEY_verify_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
        // EVP_PKEY_verify returns 0 for a mismatch and can return a negative value for other
        // errors, so only 1 counts as verified.
        if (EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest().data(), digest().size()) != 1)
            state.SkipWithError("not verified");
    }
    EVP_PKEY_CTX_free(ctx);
}

} // namespace

int main(int argc, char** argv)
{
    if (omclm_InitializeModule(1, 1) != 0)
        fail("omclm_InitializeModule", -1);
    // Registration makes no keys; the first benchmark to run for a size does, before its timed
    // loop. The module must therefore be initialised before the benchmarks run.
    for (unsigned bits : {2048u, 4096u}) {
        const std::string size = std::to_string(bits);
        benchmark::RegisterBenchmark(("verify/omclm/" + size).c_str(), omclmVerify, bits);
        benchmark::RegisterBenchmark(("verify/openssl/" + size).c_str(), opensslVerify, bits);
        benchmark::RegisterBenchmark(("sign/omclm/" + size).c_str(), omclmSign, bits)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("sign/openssl/" + size).c_str(), opensslSignBench, bits)
            ->Unit(benchmark::kMicrosecond);
    }
    // Each pair repeats the registered names, such as "sign/omclm/2048" and "sign/openssl/2048",
    // so a change to one spelling must be made in both places.
    std::vector<ombench::Pair> pairs;
    for (const char* size : {"2048", "4096"})
        for (const char* op : {"verify", "sign"})
            pairs.push_back({"crypto RSA / OpenSSL EVP", std::string("RSA-") + size + " " + op,
                             std::string(op) + "/omclm/" + size, std::string(op) + "/openssl/" + size});
    ombench::runAndReport(&argc, argv, pairs);
    return 0;
}
