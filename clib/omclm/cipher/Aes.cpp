// AES (FIPS 197) with the processor's AES instructions where the module may
// use them, else in its table-driven form: four combined round tables for
// each direction, derived at compile time from the field arithmetic. Both
// run the equivalent inverse cipher with its own decryption round keys,
// computed once when the key schedule is built; the instructions take the
// same keys as bytes.
#include "clib/omclm/cipher/clmCipher.h"

#include "clib/omclm/frame/clmCpu.h"
#include "clib/omclm/frame/clmMemory.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Lookup data for the table form and the key schedule. te and td merge a byte's substitution with
// its share of the column mixing, so a round costs four lookups and XORs per column. The plain
// sbox and inverse serve the last round, which has no mixing, and sbox also the key expansion.
struct Tables {
    uint8_t sbox[256];
    uint8_t inverse[256];
    uint32_t te[4][256];
    uint32_t td[4][256];
};

// Doubles a field element: when the top bit falls out, the XOR with 0x1B folds it back in, so 0x57
// gives 0xAE and 0xAE gives 0x47.
constexpr uint8_t xtime(uint8_t x)
{
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

// Shift-and-add in the same field, with XOR as the addition: for a = 3 and b = 14 the set bits
// pick 6, 12 and 24, which XOR to 18.
constexpr uint8_t multiply(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    while (b) {
        if (b & 1)
            product ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return product;
}

constexpr uint32_t rotr8(uint32_t w)
{
    return (w >> 8) | (w << 24);
}

// The S-box loop must finish before the round tables start: t.inverse fills in the order of s, not
// of v, so it is complete only after all 256 steps.
constexpr Tables makeTables()
{
    Tables t{};
    // Powers of the generator 3 give the multiplicative inverses.
    uint8_t exp[256] = {}, log[256] = {};
    uint8_t x = 1;
    // Multiplying by 3 is x ^ 2x and runs through all 255 nonzero elements before it repeats, so
    // every nonzero value gets its logarithm.
    for (int i = 0; i < 255; ++i) {
        exp[i] = x;
        log[x] = static_cast<uint8_t>(i);
        x = static_cast<uint8_t>(x ^ xtime(x));
    }
    for (int v = 0; v < 256; ++v) {
        // The inverse of 3^k is 3^(255 - k); the % 255 brings k = 0 back to exp[0], so 1 is its
        // own inverse. Zero has no logarithm and maps to 0.
        const uint8_t inv = v ? exp[(255 - log[v]) % 255] : 0;
        uint8_t s = inv;
        // XORs in inv rotated left by 1 to 4 bits. With the constant below, v = 1 gives 0x1F ^
        // 0x63 = 0x7C and v = 0 gives 0x63.
        for (int r = 1; r <= 4; ++r)
            s ^= static_cast<uint8_t>((inv << r) | (inv >> (8 - r)));
        s ^= 0x63;
        t.sbox[v] = s;
        t.inverse[s] = static_cast<uint8_t>(v);
    }
    for (int v = 0; v < 256; ++v) {
        const uint8_t s = t.sbox[v], si = t.inverse[v];
        // One column of the mixing matrix times the substituted byte, top row in the high byte: v
        // = 1 has s = 0x7C and gives 0xF87C7C84.
        const uint32_t e = uint32_t(multiply(s, 2)) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | multiply(s, 3);
        const uint32_t d = uint32_t(multiply(si, 14)) << 24 | uint32_t(multiply(si, 9)) << 16
                           | uint32_t(multiply(si, 13)) << 8 | multiply(si, 11);
        t.te[0][v] = e;
        t.td[0][v] = d;
        // The other columns of the matrix are rotations of the first, so table k serves the bytes
        // of state row k.
        for (int k = 1; k < 4; ++k) {
            t.te[k][v] = rotr8(t.te[k - 1][v]);
            t.td[k][v] = rotr8(t.td[k - 1][v]);
        }
    }
    return t;
}

constexpr Tables kT = makeTables();

// Sized for the longest key, 15 round keys of four words. Shorter keys fill only the front, 44
// words for 16 bytes and 52 for 24. dec is stored in order of use, so both directions walk their
// keys upwards.
struct Schedule {
    uint32_t enc[60];
    uint32_t dec[60];
    // The same round keys in the byte order of the state (the words
    // big-endian), as the AES instructions load them.
    unsigned char encBytes[240];
    unsigned char decBytes[240];
};

// schedules must stay last: a context for one key is sized without the second element, so
// schedules[1] may be touched only when twoKeys was set. keyLength decides the round count of
// every block call, whichever schedule is passed.
struct Context {
    uint32_t blockSize;
    uint32_t keyLength;
    unsigned char iv[2][16]; // encryption, decryption
    Schedule schedules[2];
};

constexpr size_t kBaseSize = offsetof(Context, schedules);

// Built byte by byte, so p needs no alignment and the host's byte order does not matter.
inline uint32_t load(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void store(uint32_t w, unsigned char* p)
{
    p[0] = static_cast<unsigned char>(w >> 24);
    p[1] = static_cast<unsigned char>(w >> 16);
    p[2] = static_cast<unsigned char>(w >> 8);
    p[3] = static_cast<unsigned char>(w);
}

inline uint32_t subWord(uint32_t w)
{
    return uint32_t(kT.sbox[w >> 24]) << 24 | uint32_t(kT.sbox[(w >> 16) & 0xFF]) << 16
           | uint32_t(kT.sbox[(w >> 8) & 0xFF]) << 8 | kT.sbox[w & 0xFF];
}

unsigned roundsFor(uint32_t keyLength)
{
    return keyLength / 4 + 6;
}

// FIPS 197 key expansion, then the decryption keys of the equivalent
// inverse cipher: the rounds reversed, InvMixColumns on the inner ones.
void expand(const unsigned char* key, unsigned keyLength, Schedule* s)
{
    unsigned char padded[32] = {};
    std::memcpy(padded, key, keyLength);
    // A 24-byte key has nk = 6, hence 12 rounds and 13 round keys, 52 words.
    const unsigned nk = keyLength / 4, rounds = nk + 6, words = 4 * (rounds + 1);
    for (unsigned i = 0; i < nk; ++i)
        s->enc[i] = load(padded + 4 * i);
    uint32_t rcon = 0x01000000;
    for (unsigned i = nk; i < words; ++i) {
        uint32_t temp = s->enc[i - 1];
        if (i % nk == 0) {
            temp = subWord((temp << 8) | (temp >> 24)) ^ rcon;
            // The constant doubles in the field, in the top byte: after 0x80 come 0x1B and 0x36,
            // the tenth and last one a 16-byte key uses.
            rcon = uint32_t(xtime(static_cast<uint8_t>(rcon >> 24))) << 24;
        } else if (nk > 6 && i % nk == 4) {
            // Reached by 32-byte keys only (nk = 8): a second substitution halfway through each
            // group of eight words, without rotation or constant.
            temp = subWord(temp);
        }
        s->enc[i] = s->enc[i - nk] ^ temp;
    }
    for (unsigned r = 0; r <= rounds; ++r) {
        for (unsigned c = 0; c < 4; ++c) {
            // Round keys are taken from the end, but the four words inside one keep their order:
            // with 10 rounds, r = 1 reads enc[36] to enc[39].
            const uint32_t w = s->enc[4 * (rounds - r) + c];
            // td undoes the S-box before it mixes, so looking up the S-box value of a byte cancels
            // the substitution and leaves the inverse mixing of the byte itself.
            s->dec[4 * r + c] = (r == 0 || r == rounds)
                                    ? w
                                    : kT.td[0][kT.sbox[w >> 24]] ^ kT.td[1][kT.sbox[(w >> 16) & 0xFF]]
                                          ^ kT.td[2][kT.sbox[(w >> 8) & 0xFF]] ^ kT.td[3][kT.sbox[w & 0xFF]];
        }
    }
    // Filled whatever the processor, so a schedule serves either path of the block functions.
    for (unsigned i = 0; i < words; ++i) {
        store(s->enc[i], s->encBytes + 4 * i);
        store(s->dec[i], s->decBytes + 4 * i);
    }
    // The padded copy is the raw key and must not stay on the stack.
    clmSecureZero(padded, sizeof padded);
}

bool useInstructions()
{
    return (clmCpuFeatures() & CLM_CPU_AES) != 0;
}

#if defined(__x86_64__)
// Lets single functions use the AES instructions while the rest of the file keeps the build's own
// target. They may therefore be entered only after useInstructions() has returned true.
#define CLM_AES_TARGET __attribute__((target("aes,sse2")))

inline CLM_AES_TARGET __m128i roundKey(const unsigned char* keys, unsigned r)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 16 * r));
}

// For Rounds = 10 this is the first key XOR, nine full rounds and a last one without mixing, which
// uses keys 0 to 10.
template <unsigned Rounds>
CLM_AES_TARGET __m128i encryptWithInstructions(__m128i x, const unsigned char* keys)
{
    x = _mm_xor_si128(x, roundKey(keys, 0));
#pragma GCC unroll 14
    for (unsigned r = 1; r < Rounds; ++r)
        x = _mm_aesenc_si128(x, roundKey(keys, r));
    return _mm_aesenclast_si128(x, roundKey(keys, Rounds));
}

// keys must be decBytes, not encBytes read backwards: aesdec mixes the columns before it XORs the
// key, so the inner keys have to be mixed already.
template <unsigned Rounds>
CLM_AES_TARGET __m128i decryptWithInstructions(__m128i x, const unsigned char* keys)
{
    x = _mm_xor_si128(x, roundKey(keys, 0));
#pragma GCC unroll 14
    for (unsigned r = 1; r < Rounds; ++r)
        x = _mm_aesdec_si128(x, roundKey(keys, r));
    return _mm_aesdeclast_si128(x, roundKey(keys, Rounds));
}

inline CLM_AES_TARGET __m128i loadBlock(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline CLM_AES_TARGET void storeBlock(unsigned char* p, __m128i x)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
}

// Each block waits for the one before: one block at a time.
template <unsigned Rounds>
CLM_AES_TARGET void cbcEncryptRun(const Schedule* s, const unsigned char* in, unsigned char* out, size_t blocks,
                                  unsigned char* iv)
{
    // v is the previous ciphertext block, at first the IV. It goes back to iv at the end, so a
    // message may be split over several calls at block boundaries.
    __m128i v = loadBlock(iv);
    for (size_t b = 0; b < blocks; ++b) {
        v = encryptWithInstructions<Rounds>(_mm_xor_si128(v, loadBlock(in + 16 * b)), s->encBytes);
        storeBlock(out + 16 * b, v);
    }
    storeBlock(iv, v);
}

// Blocks decrypt independently: eight at a time keep the AES units busy.
// Every ciphertext block a group needs is read before its first write, so
// in may be out.
template <unsigned Rounds>
CLM_AES_TARGET void cbcDecryptRun(const Schedule* s, const unsigned char* in, unsigned char* out, size_t blocks,
                                  unsigned char* iv)
{
    constexpr size_t kLanes = 8;
    __m128i v = loadBlock(iv);
    size_t b = 0;
    // With 19 blocks this takes two groups of eight and leaves three to the loop below.
    for (; b + kLanes <= blocks; b += kLanes) {
        const unsigned char* c = in + 16 * b;
        __m128i x[kLanes];
        const __m128i k0 = roundKey(s->decBytes, 0);
#pragma GCC unroll 8
        for (size_t i = 0; i < kLanes; ++i)
            x[i] = _mm_xor_si128(loadBlock(c + 16 * i), k0);
#pragma GCC unroll 14
        // All lanes finish round r before one starts r + 1, so neighbouring instructions do not
        // wait for each other's results.
        for (unsigned r = 1; r < Rounds; ++r) {
            const __m128i k = roundKey(s->decBytes, r);
#pragma GCC unroll 8
            for (size_t i = 0; i < kLanes; ++i)
                x[i] = _mm_aesdec_si128(x[i], k);
        }
        const __m128i last = roundKey(s->decBytes, Rounds);
#pragma GCC unroll 8
        for (size_t i = 0; i < kLanes; ++i)
            x[i] = _mm_aesdeclast_si128(x[i], last);
        // Lane 0 chains from the block before this group, lane i from ciphertext block i - 1 of
        // the group itself.
        x[0] = _mm_xor_si128(x[0], v);
#pragma GCC unroll 8
        for (size_t i = 1; i < kLanes; ++i)
            x[i] = _mm_xor_si128(x[i], loadBlock(c + 16 * (i - 1)));
        // Must come before the stores: when in is out they overwrite this block, and the next
        // group chains from it.
        v = loadBlock(c + 16 * (kLanes - 1));
#pragma GCC unroll 8
        for (size_t i = 0; i < kLanes; ++i)
            storeBlock(out + 16 * (b + i), x[i]);
    }
    for (; b < blocks; ++b) {
        const __m128i c = loadBlock(in + 16 * b);
        storeBlock(out + 16 * b, _mm_xor_si128(decryptWithInstructions<Rounds>(c, s->decBytes), v));
        v = c;
    }
    storeBlock(iv, v);
}

// The round count as a template argument, so the rounds unroll.
template <void (*Run10)(const Schedule*, const unsigned char*, unsigned char*, size_t, unsigned char*),
          void (*Run12)(const Schedule*, const unsigned char*, unsigned char*, size_t, unsigned char*),
          void (*Run14)(const Schedule*, const unsigned char*, unsigned char*, size_t, unsigned char*)>
void runByRounds(unsigned rounds, const Schedule* s, const unsigned char* in, unsigned char* out, size_t blocks,
                 unsigned char* iv)
{
    // Anything but 10 or 12 runs 14 rounds, so the count has to come from a valid key length.
    if (rounds == 10)
        Run10(s, in, out, blocks, iv);
    else if (rounds == 12)
        Run12(s, in, out, blocks, iv);
    else
        Run14(s, in, out, blocks, iv);
}
#endif

} // namespace

extern "C" {

// 40 bytes of fixed fields plus 960 for each schedule: 1000 or 1960.
unsigned AES_ContextSize(int twoKeys)
{
    return static_cast<unsigned>(kBaseSize + (twoKeys ? 2 : 1) * sizeof(Schedule));
}

// Builds the first schedule only; a second one needs its own AESKeySchedule call on
// AESGetKeyRef(ctx, 1). The lengths are checked before anything is written, but a null key is
// refused by AESKeySchedule, after the fields are set.
int AES_InitContext(void* ctx, const unsigned char* key, unsigned keyLength, unsigned blockSize)
{
    if (!ctx)
        return OMCLM_ERR_INTERNAL;
    if (blockSize != 16)
        return OMCLM_ERR_BLOCK_SIZE;
    if (keyLength != 16 && keyLength != 24 && keyLength != 32)
        return OMCLM_ERR_KEY_SIZE;
    auto* c = static_cast<Context*>(ctx);
    c->blockSize = 16;
    c->keyLength = keyLength;
    std::memset(c->iv, 0, sizeof c->iv);
    return AESKeySchedule(ctx, key, keyLength, &c->schedules[0]);
}

// ctx is checked but not updated. The block functions take their round count from the length
// AES_InitContext stored, so the key given here must have that same length.
int AESKeySchedule(void* ctx, const unsigned char* key, unsigned keyLength, void* schedule)
{
    if (!ctx || !key || !schedule)
        return OMCLM_ERR_INTERNAL;
    expand(key, keyLength > 24 ? 32 : keyLength > 16 ? 24 : 16, static_cast<Schedule*>(schedule));
    return OMCLM_SUCCESS;
}

// Both forms read the whole block before they write, so in may be out.
void AESEncryptBlock128(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out)
{
    const unsigned rounds = roundsFor(static_cast<const Context*>(ctx)->keyLength);
#if defined(__x86_64__)
    if (useInstructions()) {
        const unsigned char* keys = static_cast<const Schedule*>(schedule)->encBytes;
        const __m128i x = loadBlock(in);
        storeBlock(out, rounds == 10   ? encryptWithInstructions<10>(x, keys)
                        : rounds == 12 ? encryptWithInstructions<12>(x, keys)
                                       : encryptWithInstructions<14>(x, keys));
        return;
    }
#endif
    const uint32_t* rk = static_cast<const Schedule*>(schedule)->enc;
    uint32_t s0 = load(in) ^ rk[0], s1 = load(in + 4) ^ rk[1], s2 = load(in + 8) ^ rk[2], s3 = load(in + 12) ^ rk[3];
    for (unsigned r = 1; r < rounds; ++r) {
        rk += 4;
        // Column 0 draws its four bytes from columns 0, 1, 2 and 3, which is the row shift. The
        // results wait in t0 to t3 because all four lines need the old state.
        const uint32_t t0 = kT.te[0][s0 >> 24] ^ kT.te[1][(s1 >> 16) & 0xFF] ^ kT.te[2][(s2 >> 8) & 0xFF] ^ kT.te[3][s3 & 0xFF] ^ rk[0];
        const uint32_t t1 = kT.te[0][s1 >> 24] ^ kT.te[1][(s2 >> 16) & 0xFF] ^ kT.te[2][(s3 >> 8) & 0xFF] ^ kT.te[3][s0 & 0xFF] ^ rk[1];
        const uint32_t t2 = kT.te[0][s2 >> 24] ^ kT.te[1][(s3 >> 16) & 0xFF] ^ kT.te[2][(s0 >> 8) & 0xFF] ^ kT.te[3][s1 & 0xFF] ^ rk[2];
        const uint32_t t3 = kT.te[0][s3 >> 24] ^ kT.te[1][(s0 >> 16) & 0xFF] ^ kT.te[2][(s1 >> 8) & 0xFF] ^ kT.te[3][s2 & 0xFF] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    // The last round has no column mixing, so it takes plain S-box bytes instead of te.
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(kT.sbox[a >> 24]) << 24 | uint32_t(kT.sbox[(b >> 16) & 0xFF]) << 16
               | uint32_t(kT.sbox[(c >> 8) & 0xFF]) << 8 | kT.sbox[d & 0xFF];
    };
    store(last(s0, s1, s2, s3) ^ rk[0], out);
    store(last(s1, s2, s3, s0) ^ rk[1], out + 4);
    store(last(s2, s3, s0, s1) ^ rk[2], out + 8);
    store(last(s3, s0, s1, s2) ^ rk[3], out + 12);
}

void AESDecryptBlock128(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out)
{
    const unsigned rounds = roundsFor(static_cast<const Context*>(ctx)->keyLength);
#if defined(__x86_64__)
    if (useInstructions()) {
        const unsigned char* keys = static_cast<const Schedule*>(schedule)->decBytes;
        const __m128i x = loadBlock(in);
        storeBlock(out, rounds == 10   ? decryptWithInstructions<10>(x, keys)
                        : rounds == 12 ? decryptWithInstructions<12>(x, keys)
                                       : decryptWithInstructions<14>(x, keys));
        return;
    }
#endif
    const uint32_t* rk = static_cast<const Schedule*>(schedule)->dec;
    uint32_t s0 = load(in) ^ rk[0], s1 = load(in + 4) ^ rk[1], s2 = load(in + 8) ^ rk[2], s3 = load(in + 12) ^ rk[3];
    for (unsigned r = 1; r < rounds; ++r) {
        rk += 4;
        // The row shift runs the other way here: column 0 draws on columns 0, 3, 2 and 1.
        const uint32_t t0 = kT.td[0][s0 >> 24] ^ kT.td[1][(s3 >> 16) & 0xFF] ^ kT.td[2][(s2 >> 8) & 0xFF] ^ kT.td[3][s1 & 0xFF] ^ rk[0];
        const uint32_t t1 = kT.td[0][s1 >> 24] ^ kT.td[1][(s0 >> 16) & 0xFF] ^ kT.td[2][(s3 >> 8) & 0xFF] ^ kT.td[3][s2 & 0xFF] ^ rk[1];
        const uint32_t t2 = kT.td[0][s2 >> 24] ^ kT.td[1][(s1 >> 16) & 0xFF] ^ kT.td[2][(s0 >> 8) & 0xFF] ^ kT.td[3][s3 & 0xFF] ^ rk[2];
        const uint32_t t3 = kT.td[0][s3 >> 24] ^ kT.td[1][(s2 >> 16) & 0xFF] ^ kT.td[2][(s1 >> 8) & 0xFF] ^ kT.td[3][s0 & 0xFF] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(kT.inverse[a >> 24]) << 24 | uint32_t(kT.inverse[(b >> 16) & 0xFF]) << 16
               | uint32_t(kT.inverse[(c >> 8) & 0xFF]) << 8 | kT.inverse[d & 0xFF];
    };
    store(last(s0, s3, s2, s1) ^ rk[0], out);
    store(last(s1, s0, s3, s2) ^ rk[1], out + 4);
    store(last(s2, s1, s0, s3) ^ rk[2], out + 8);
    store(last(s3, s2, s1, s0) ^ rk[3], out + 12);
}

// False means nothing was done, with out and iv untouched, and the caller has to chain the blocks
// itself. On true, iv holds the last ciphertext block; bytes past the last whole block are
// ignored.
bool AESEncryptCBC(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out, unsigned length,
                   unsigned char* iv)
{
#if defined(__x86_64__)
    if (!useInstructions())
        return false;
    runByRounds<cbcEncryptRun<10>, cbcEncryptRun<12>, cbcEncryptRun<14>>(
        roundsFor(static_cast<const Context*>(ctx)->keyLength), static_cast<const Schedule*>(schedule), in, out,
        length / 16, iv);
    return true;
#else
    (void)ctx, (void)schedule, (void)in, (void)out, (void)length, (void)iv;
    return false;
#endif
}

// Takes the same schedule as encryption, since each one carries both directions, and reports
// through its result as AESEncryptCBC does.
bool AESDecryptCBC(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out, unsigned length,
                   unsigned char* iv)
{
#if defined(__x86_64__)
    if (!useInstructions())
        return false;
    runByRounds<cbcDecryptRun<10>, cbcDecryptRun<12>, cbcDecryptRun<14>>(
        roundsFor(static_cast<const Context*>(ctx)->keyLength), static_cast<const Schedule*>(schedule), in, out,
        length / 16, iv);
    return true;
#else
    (void)ctx, (void)schedule, (void)in, (void)out, (void)length, (void)iv;
    return false;
#endif
}

void* AESGetKeyRef(void* ctx, int index)
{
    if (!ctx || index < 0 || index > 1)
        return nullptr;
    return &static_cast<Context*>(ctx)->schedules[index];
}

unsigned char* AESGetIVRef(void* ctx, int which)
{
    // A nonzero which means encryption, whose IV is stored first, so the index is the reverse of
    // the flag.
    return ctx ? static_cast<Context*>(ctx)->iv[which ? 0 : 1] : nullptr;
}

unsigned AESGetBlockSize(const void* ctx)
{
    return ctx ? static_cast<const Context*>(ctx)->blockSize : 0;
}

int AES_Info(OmclmCipherInfo* info)
{
    if (!info)
        return OMCLM_ERR_NULL_POINTER;
    std::memset(info->name, 0, sizeof info->name);
    std::memcpy(info->name, "AES", 3);
    info->blockSize = 16;
    info->ivSize = 16;
    info->reserved = 0;
    info->minKeyBytes = 16;
    info->maxKeyBytes = 32;
    // Steps of 8 from 16 to 32 give 16, 24 and 32, the lengths AES_InitContext accepts.
    info->keyStep = 8;
    return OMCLM_SUCCESS;
}

} // extern "C"
