// The crypto module's ciphers, DSA verification and power-up run against
// OpenSSL's EVP in the same run: AES-128-CBC over 1 MiB (encryption and
// decryption) and 3DES-CBC over 8 KiB,
// DSA-1024 verification of a SHA-1 digest, and the time of
// omclm_InitializeModule(1, 1) with its cleanup. OpenSSL's AES is measured
// twice: as it runs here and, in a second process started with
// OPENSSL_ia32cap masking AES-NI, on its table code like ours. A
// measurement, not a test.
//
//   omclm_cipher_bench [benchmark flags]
#include "clib/omclm/frame/clmCpu.h"
#include "omclm/omclm.h"

#include "bench/support/GoogleBenchRows.h"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Passed by this program to itself as the first argument; it selects the run without AES-NI in
// main.
const char kMaskedFlag[] = "--aesni-masked";
constexpr size_t kMiB = size_t(1) << 20;
// AES-NI is bit 57 of OpenSSL's capability vector.
const char kMaskAesNi[] = "~0x200000000000000";

// A repeatable pattern that wraps at 256: seed 1 gives 1, 32, 63 and so on. Both libraries
// therefore work on equal keys and data.
Bytes filled(size_t n, unsigned char seed)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(seed + 31 * i);
    return out;
}

void omclmCbc(benchmark::State& state, OmclmCipherID id, unsigned keyLength, size_t size, bool decrypt)
{
    // The block length in bytes; the data size must be a multiple of it, as 1 MiB is of 16 and 8
    // KiB is of 8.
    const unsigned block = id == OMCLM_CIPHER_AES ? 16 : 8;
    const Bytes key = filled(keyLength, 1), data = filled(size, 2);
    Bytes out(data.size());
    OmclmCipherContext* ctx = nullptr;
    // The context is made once, ahead of the loop, so setting up the key is not part of the
    // measured time.
    if (omclm_CipherAlloc(&ctx, id, key.data(), keyLength, block, OMCLM_MODE_CBC, nullptr) != 0) {
        state.SkipWithError("no context");
        return;
    }
    for (auto _ : state) {
        (decrypt ? omclm_CipherDecrypt : omclm_CipherEncrypt)(ctx, data.data(), out.data(),
                                                              static_cast<unsigned>(data.size()), nullptr);
        // Keeps the compiler from treating the output as unused.
        benchmark::DoNotOptimize(out.data());
    }
    omclm_CipherFree(ctx, nullptr);
    // Lets the library report bytes per second as well as time per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void opensslCbc(benchmark::State& state, const EVP_CIPHER* cipher, size_t size, bool decrypt)
{
    // The length comes from the cipher, 16 bytes for AES-128 and 24 for 3DES, matching the lengths
    // main passes to omclmCbc. The seeds are the same too.
    const Bytes key = filled(static_cast<size_t>(EVP_CIPHER_get_key_length(cipher)), 1), data = filled(size, 2);
    // Sixteen bytes serve both ciphers; 3DES reads the first eight.
    const Bytes iv(16, 0);
    // EVP_CipherUpdate may write up to a block more than its input, which the 32 spare bytes
    // cover.
    Bytes out(data.size() + 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), decrypt ? 0 : 1);
    // With padding off, decryption accepts the plain pattern as input, although it was never
    // encrypted, and holds no last block back.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int written = 0;
        EVP_CipherUpdate(ctx, out.data(), &written, data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

// One DSA key in the form each library needs, with one digest and one signature in both encodings,
// so the two benchmarks verify the same thing. The keys are kept until the process ends.
struct DsaKeys {
    EVP_PKEY* openssl = nullptr;
    OMCLMKeyObject* publicKey = nullptr;
    // Twenty bytes, the length of a SHA-1 digest. They are a pattern; no message is hashed.
    Bytes digest = filled(20, 7);
    Bytes der;  // OpenSSL's signature
    Bytes raw;  // the same as r || s
};

Bytes bnBytes(const EVP_PKEY* key, const char* name)
{
    // Starting from null makes OpenSSL allocate the number, which is freed below. The bytes come
    // out most significant first, without leading zeros.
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

// Built on the first call and then shared. Both benchmarks call it ahead of their loops, so the
// slow parameter generation is not timed.
const DsaKeys& dsaKeys()
{
    static DsaKeys keys = [] {
        DsaKeys k;
        EVP_PKEY_CTX* paramCtx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
        EVP_PKEY* params = nullptr;
        EVP_PKEY_paramgen_init(paramCtx);
        EVP_PKEY_CTX_set_dsa_paramgen_bits(paramCtx, 1024);
        // With q of 160 bits, r and s each fit in 20 bytes, which the raw signature below relies
        // on.
        EVP_PKEY_CTX_set_dsa_paramgen_q_bits(paramCtx, 160);
        EVP_PKEY_paramgen(paramCtx, &params);
        EVP_PKEY_CTX* keyCtx = EVP_PKEY_CTX_new(params, nullptr);
        EVP_PKEY_keygen_init(keyCtx);
        EVP_PKEY_keygen(keyCtx, &k.openssl);
        EVP_PKEY_CTX_free(keyCtx);
        EVP_PKEY_CTX_free(paramCtx);
        EVP_PKEY_free(params);

        EVP_PKEY_CTX* sign = EVP_PKEY_CTX_new(k.openssl, nullptr);
        EVP_PKEY_sign_init(sign);
        EVP_PKEY_CTX_set_signature_md(sign, EVP_sha1());
        // Room for the longest case: two 21-byte integers with 2 bytes of header each, and 2 for
        // the sequence, make 48. The call puts the real length here, and the buffer is then cut to
        // it.
        size_t length = 64;
        k.der.resize(length);
        EVP_PKEY_sign(sign, k.der.data(), &length, k.digest.data(), k.digest.size());
        k.der.resize(length);
        EVP_PKEY_CTX_free(sign);
        // d2i_DSA_SIG moves the pointer it is given, so it gets a copy.
        const unsigned char* p = k.der.data();
        DSA_SIG* sig = d2i_DSA_SIG(nullptr, &p, static_cast<long>(k.der.size()));
        const BIGNUM *r = nullptr, *s = nullptr;
        // r and s still belong to sig, so they have to be copied out before it is freed.
        DSA_SIG_get0(sig, &r, &s);
        k.raw.assign(40, 0);
        // Padding to 20 bytes keeps s at offset 20 even when r is shorter: a 19-byte r gets one
        // zero in front.
        BN_bn2binpad(r, k.raw.data(), 20);
        BN_bn2binpad(s, k.raw.data() + 20, 20);
        DSA_SIG_free(sig);

        OmclmDSAPublicKey pub{};
        // Has to come before the loads, which write into the numbers of this structure.
        omclm_DSSKeyStructInit(OMCLM_KEYDATA_DSA_PUBLIC, &pub);
        load(pub.params.p, bnBytes(k.openssl, OSSL_PKEY_PARAM_FFC_P));
        load(pub.params.q, bnBytes(k.openssl, OSSL_PKEY_PARAM_FFC_Q));
        load(pub.params.g, bnBytes(k.openssl, OSSL_PKEY_PARAM_FFC_G));
        load(pub.y, bnBytes(k.openssl, OSSL_PKEY_PARAM_PUB_KEY));
        if (omclm_PublicKeyDefine(&k.publicKey, OMCLM_PK_DSA, OMCLM_KEYDATA_DSA_PUBLIC, &pub, 0, nullptr) != 0) {
            std::fprintf(stderr, "DSA key not defined\n");
            std::exit(1);
        }
        omclm_DSSKeyStructZeroize(OMCLM_KEYDATA_DSA_PUBLIC, &pub);
        return k;
    }();
    return keys;
}

void omclmDsaVerify(benchmark::State& state)
{
    const DsaKeys& k = dsaKeys();
    OmclmDSASignatureParams params{sizeof params, OMCLM_DSA_SIG_PARAMS_MAGIC, 0, 0};
    for (auto _ : state) {
        // Reset in each round, so a result left from the round before cannot pass for success.
        int verified = 0;
        omclm_PublicKeyVerifySignature(k.publicKey, OMCLM_SCHEME_DSA, &params, k.digest.data(), 20, k.raw.data(), 40,
                                       &verified, nullptr);
        if (verified != 1)
            state.SkipWithError("not verified");
    }
}

void opensslDsaVerify(benchmark::State& state)
{
    const DsaKeys& k = dsaKeys();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.openssl, nullptr);
    for (auto _ : state) {
        // Repeated in each round, so the time includes preparing the context as well as the
        // verification and the decoding of the DER signature.
        EVP_PKEY_verify_init(ctx);
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1());
        if (EVP_PKEY_verify(ctx, k.der.data(), k.der.size(), k.digest.data(), k.digest.size()) != 1)
            state.SkipWithError("not verified");
    }
    EVP_PKEY_CTX_free(ctx);
}

// Initialisation with the power-up run and deep seeding, then cleanup.
void initialise(benchmark::State& state)
{
    // main has already initialised the module; without this cleanup the first round would not
    // start from the same state as the others.
    omclm_CleanupAtExit();
    for (auto _ : state) {
        if (omclm_InitializeModule(1, 1) != 0)
            state.SkipWithError("initialisation failed");
        omclm_CleanupAtExit();
    }
    // Leaves the module initialised again, as main had it, for whatever runs next.
    omclm_InitializeModule(1, 1);
}

} // namespace

int main(int argc, char** argv)
{
    const bool masked = argc > 1 && std::strcmp(argv[1], kMaskedFlag) == 0;
    if (masked) {
        // The module's own portable code is the fair partner here.
        clmSetCpuAcceleration(0);
        if (omclm_InitializeModule(1, 1) != 0)
            return 1;
        // The names must equal those in the row below, which pairs the two results by them.
        benchmark::RegisterBenchmark("aes128_cbc_encrypt/omclm_portable", omclmCbc, OMCLM_CIPHER_AES, 16u, kMiB, false);
        benchmark::RegisterBenchmark("aes128_cbc_encrypt/openssl_without_aesni", opensslCbc, EVP_aes_128_cbc(), kMiB,
                                     false);
        // Skips the program name, so the private flag takes its place and the benchmark library
        // sees just the flags after it. With one such flag, argc is 3 and childArgc 2.
        int childArgc = argc - 1;
        ombench::runAndReport(&childArgc, argv + 1,
                              {{"crypto AES, portable / OpenSSL EVP without AES-NI", "AES-128-CBC encrypt 1 MiB",
                                "aes128_cbc_encrypt/omclm_portable", "aes128_cbc_encrypt/openssl_without_aesni"}});
        return 0;
    }
    if (omclm_InitializeModule(1, 1) != 0) {
        std::fprintf(stderr, "omclm_InitializeModule failed\n");
        return 1;
    }
    for (bool decrypt : {false, true}) {
        const std::string kind = decrypt ? "aes128_cbc_decrypt/" : "aes128_cbc_encrypt/";
        benchmark::RegisterBenchmark((kind + "omclm").c_str(), omclmCbc, OMCLM_CIPHER_AES, 16u, kMiB, decrypt);
        benchmark::RegisterBenchmark((kind + "openssl").c_str(), opensslCbc, EVP_aes_128_cbc(), kMiB, decrypt);
    }
    // The 24 bytes are three DES keys of 8 bytes each.
    benchmark::RegisterBenchmark("3des_cbc/omclm", omclmCbc, OMCLM_CIPHER_3DES, 24u, size_t(8192), false);
    benchmark::RegisterBenchmark("3des_cbc/openssl", opensslCbc, EVP_des_ede3_cbc(), size_t(8192), false);
    benchmark::RegisterBenchmark("dsa1024_verify/omclm", omclmDsaVerify);
    benchmark::RegisterBenchmark("dsa1024_verify/openssl", opensslDsaVerify);
    benchmark::RegisterBenchmark("initialize_module/omclm", initialise)->Unit(benchmark::kMillisecond);
    // runAndReport receives argv and a pointer to the count, so it can change both. This copy
    // keeps the original flags for the second process.
    std::vector<char*> args(argv, argv + argc);
    int benchArgc = argc;
    const std::string area = "crypto ciphers, DSA / OpenSSL EVP";
    ombench::runAndReport(
        &benchArgc, argv,
        {{area, "AES-128-CBC encrypt 1 MiB", "aes128_cbc_encrypt/omclm", "aes128_cbc_encrypt/openssl"},
         {area, "AES-128-CBC decrypt 1 MiB", "aes128_cbc_decrypt/omclm", "aes128_cbc_decrypt/openssl"},
         {area, "3DES-CBC encrypt 8 KiB", "3des_cbc/omclm", "3des_cbc/openssl"},
         {area, "DSA-1024 verify", "dsa1024_verify/omclm", "dsa1024_verify/openssl"}});

    // OpenSSL reads its capability mask once, at load: a fresh process.
    setenv("OPENSSL_ia32cap", kMaskAesNi, 1);
    // The private flag goes first, where main looks for it, followed by the user's own flags from
    // index 1 on.
    std::vector<char*> child = {argv[0], const_cast<char*>(kMaskedFlag)};
    for (int i = 1; i < argc; ++i)
        child.push_back(args[static_cast<size_t>(i)]);
    child.push_back(nullptr);
    // Names the running binary whatever argv[0] says. The call replaces this process and returns
    // just on failure, so otherwise the exit status is that of the masked run.
    execv("/proc/self/exe", child.data());
    std::perror("execv");
    return 1;
}
