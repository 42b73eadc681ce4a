// CAST-128 (RFC 2144): 16 masking and 16 rotation subkeys from the key
// padded with zeros to 16 bytes, and 12 rounds for keys of 80 bits or
// less, 16 above.
#include "clib/omclm/cipher/clmCast128.h"
#include "clib/omclm/cipher/clmCipher.h"

#include "clib/omclm/frame/clmMemory.h"

#include <cstddef>
#include <cstring>

namespace {

using clm::cipher::kCastSBoxes;

// One masking word and one rotation count for each round. All 16 pairs are filled even when a
// short key runs 12 rounds.
struct Schedule {
    uint32_t km[16];
    uint32_t kr[16];
};

// keyLength is kept because the round count depends on it and the schedule does not record it.
// schedules comes last so that a context for one key can end after the first.
struct Context {
    uint32_t keyLength;
    unsigned char iv[2][8]; // encryption, decryption
    Schedule schedules[2];
};

constexpr size_t kBaseSize = offsetof(Context, schedules);

inline uint32_t rotl(uint32_t x, uint32_t n)
{
    // Only the low five bits count. Zero is handled apart because x >> 32 would be undefined for a
    // 32-bit value.
    n &= 31;
    return n ? (x << n) | (x >> (32 - n)) : x;
}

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

// The three round functions, by round number mod 3.
inline uint32_t f(int round, uint32_t d, uint32_t km, uint32_t kr)
{
    const uint32_t* s1 = kCastSBoxes[0];
    const uint32_t* s2 = kCastSBoxes[1];
    const uint32_t* s3 = kCastSBoxes[2];
    const uint32_t* s4 = kCastSBoxes[3];
    uint32_t i;
    // The three forms use addition, XOR and subtraction in rotated places, both for the key and
    // between the boxes. The arithmetic wraps modulo 2^32. round must be the index used in
    // encryption, also when decrypting, or the wrong form is picked.
    switch (round % 3) {
    case 0:
        i = rotl(km + d, kr);
        return ((s1[i >> 24] ^ s2[(i >> 16) & 0xFF]) - s3[(i >> 8) & 0xFF]) + s4[i & 0xFF];
    case 1:
        i = rotl(km ^ d, kr);
        return ((s1[i >> 24] - s2[(i >> 16) & 0xFF]) + s3[(i >> 8) & 0xFF]) ^ s4[i & 0xFF];
    default:
        i = rotl(km - d, kr);
        return ((s1[i >> 24] + s2[(i >> 16) & 0xFF]) ^ s3[(i >> 8) & 0xFF]) - s4[i & 0xFF];
    }
}

int roundsFor(const void* ctx)
{
    // The length is in bytes, so 10 is the 80-bit limit: a 10-byte key runs 12 rounds and an
    // 11-byte key 16.
    return static_cast<const Context*>(ctx)->keyLength <= 10 ? 12 : 16;
}

// The subkey generation of RFC 2144, section 2.4: x and z are the key and
// the scratch state as 16 bytes each; every step writes four bytes of one
// from the other through S5 to S8, and each half of the schedule yields 16
// subkey words.
void expandKey(const unsigned char key[16], uint32_t out[32])
{
    const uint32_t* s5 = kCastSBoxes[4];
    const uint32_t* s6 = kCastSBoxes[5];
    const uint32_t* s7 = kCastSBoxes[6];
    const uint32_t* s8 = kCastSBoxes[7];
    unsigned char x[16], z[16];
    std::memcpy(x, key, 16);
    auto set = [](unsigned char* dst, uint32_t w) { store(w, dst); };
    auto word = [](const unsigned char* src) { return load(src); };
    // n runs on through both halves: four groups of four words each time, 32 in all.
    // CAST128KeySchedule takes the first 16 for masking and the rest for rotation.
    int n = 0;
    // x is not reloaded from the key between the halves. The second pass starts from the state the
    // first one left, which is why the same formulas give different words.
    for (int half = 0; half < 2; ++half) {
        set(z + 0, word(x + 0) ^ s5[x[13]] ^ s6[x[15]] ^ s7[x[12]] ^ s8[x[14]] ^ s7[x[8]]);
        set(z + 4, word(x + 8) ^ s5[z[0]] ^ s6[z[2]] ^ s7[z[1]] ^ s8[z[3]] ^ s8[x[10]]);
        set(z + 8, word(x + 12) ^ s5[z[7]] ^ s6[z[6]] ^ s7[z[5]] ^ s8[z[4]] ^ s5[x[9]]);
        set(z + 12, word(x + 4) ^ s5[z[10]] ^ s6[z[9]] ^ s7[z[11]] ^ s8[z[8]] ^ s6[x[11]]);
        // The order of the steps matters: the assignments above read bytes of z written just
        // before them, and these four words need z complete.
        out[n++] = s5[z[8]] ^ s6[z[9]] ^ s7[z[7]] ^ s8[z[6]] ^ s5[z[2]];
        out[n++] = s5[z[10]] ^ s6[z[11]] ^ s7[z[5]] ^ s8[z[4]] ^ s6[z[6]];
        out[n++] = s5[z[12]] ^ s6[z[13]] ^ s7[z[3]] ^ s8[z[2]] ^ s7[z[9]];
        out[n++] = s5[z[14]] ^ s6[z[15]] ^ s7[z[1]] ^ s8[z[0]] ^ s8[z[12]];
        set(x + 0, word(z + 8) ^ s5[z[5]] ^ s6[z[7]] ^ s7[z[4]] ^ s8[z[6]] ^ s7[z[0]]);
        set(x + 4, word(z + 0) ^ s5[x[0]] ^ s6[x[2]] ^ s7[x[1]] ^ s8[x[3]] ^ s8[z[2]]);
        set(x + 8, word(z + 4) ^ s5[x[7]] ^ s6[x[6]] ^ s7[x[5]] ^ s8[x[4]] ^ s5[z[1]]);
        set(x + 12, word(z + 12) ^ s5[x[10]] ^ s6[x[9]] ^ s7[x[11]] ^ s8[x[8]] ^ s6[z[3]]);
        // Now x has been rewritten from z, and the words come from the new x. The old x is gone,
        // so this group cannot be moved above the assignments.
        out[n++] = s5[x[3]] ^ s6[x[2]] ^ s7[x[12]] ^ s8[x[13]] ^ s5[x[8]];
        out[n++] = s5[x[1]] ^ s6[x[0]] ^ s7[x[14]] ^ s8[x[15]] ^ s6[x[13]];
        out[n++] = s5[x[7]] ^ s6[x[6]] ^ s7[x[8]] ^ s8[x[9]] ^ s7[x[3]];
        out[n++] = s5[x[5]] ^ s6[x[4]] ^ s7[x[10]] ^ s8[x[11]] ^ s8[x[7]];
        set(z + 0, word(x + 0) ^ s5[x[13]] ^ s6[x[15]] ^ s7[x[12]] ^ s8[x[14]] ^ s7[x[8]]);
        set(z + 4, word(x + 8) ^ s5[z[0]] ^ s6[z[2]] ^ s7[z[1]] ^ s8[z[3]] ^ s8[x[10]]);
        set(z + 8, word(x + 12) ^ s5[z[7]] ^ s6[z[6]] ^ s7[z[5]] ^ s8[z[4]] ^ s5[x[9]]);
        set(z + 12, word(x + 4) ^ s5[z[10]] ^ s6[z[9]] ^ s7[z[11]] ^ s8[z[8]] ^ s6[x[11]]);
        // z was rebuilt with the same formulas as at the start of the pass, but from the new x;
        // the bytes picked here differ from the first group too.
        out[n++] = s5[z[3]] ^ s6[z[2]] ^ s7[z[12]] ^ s8[z[13]] ^ s5[z[9]];
        out[n++] = s5[z[1]] ^ s6[z[0]] ^ s7[z[14]] ^ s8[z[15]] ^ s6[z[12]];
        out[n++] = s5[z[7]] ^ s6[z[6]] ^ s7[z[8]] ^ s8[z[9]] ^ s7[z[2]];
        out[n++] = s5[z[5]] ^ s6[z[4]] ^ s7[z[10]] ^ s8[z[11]] ^ s8[z[6]];
        set(x + 0, word(z + 8) ^ s5[z[5]] ^ s6[z[7]] ^ s7[z[4]] ^ s8[z[6]] ^ s7[z[0]]);
        set(x + 4, word(z + 0) ^ s5[x[0]] ^ s6[x[2]] ^ s7[x[1]] ^ s8[x[3]] ^ s8[z[2]]);
        set(x + 8, word(z + 4) ^ s5[x[7]] ^ s6[x[6]] ^ s7[x[5]] ^ s8[x[4]] ^ s5[z[1]]);
        set(x + 12, word(z + 12) ^ s5[x[10]] ^ s6[x[9]] ^ s7[x[11]] ^ s8[x[8]] ^ s6[z[3]]);
        // This last rewrite of x is also what the next half starts from.
        out[n++] = s5[x[8]] ^ s6[x[9]] ^ s7[x[7]] ^ s8[x[6]] ^ s5[x[3]];
        out[n++] = s5[x[10]] ^ s6[x[11]] ^ s7[x[5]] ^ s8[x[4]] ^ s6[x[7]];
        out[n++] = s5[x[12]] ^ s6[x[13]] ^ s7[x[3]] ^ s8[x[2]] ^ s7[x[8]];
        out[n++] = s5[x[14]] ^ s6[x[15]] ^ s7[x[1]] ^ s8[x[0]] ^ s8[x[13]];
    }
    // Both arrays are derived from the key by steps that can be followed, so neither may stay on
    // the stack.
    clmSecureZero(x, sizeof x);
    clmSecureZero(z, sizeof z);
}

} // namespace

extern "C" {

// 20 bytes of fixed fields plus 128 for each schedule: 148 or 276.
unsigned CAST128_ContextSize(int twoKeys)
{
    return static_cast<unsigned>(kBaseSize + (twoKeys ? 2 : 1) * sizeof(Schedule));
}

// Only the first schedule is built; a second key goes through CAST128KeySchedule on
// CAST128GetKeyRef(ctx, 1). keyLength has to be stored here, because every block call reads it.
int CAST128_InitContext(void* ctx, const unsigned char* key, unsigned keyLength, unsigned blockSize)
{
    if (!ctx)
        return OMCLM_ERR_INTERNAL;
    if (blockSize != 8)
        return OMCLM_ERR_BLOCK_SIZE;
    if (keyLength < 5 || keyLength > 16)
        return OMCLM_ERR_KEY_SIZE;
    auto* c = static_cast<Context*>(ctx);
    c->keyLength = keyLength;
    std::memset(c->iv, 0, sizeof c->iv);
    return CAST128KeySchedule(ctx, key, keyLength, &c->schedules[0]);
}

// The context is not used, so the round count stays the one set by CAST128_InitContext. A second
// key therefore has to fall on the same side of the 10-byte limit as the first.
int CAST128KeySchedule(void*, const unsigned char* key, unsigned keyLength, void* schedule)
{
    if (!key || !schedule)
        return OMCLM_ERR_INTERNAL;
    unsigned char padded[16] = {};
    // Shorter keys keep the zeros behind them, and bytes past the sixteenth are ignored.
    std::memcpy(padded, key, keyLength < 16 ? keyLength : 16);
    uint32_t subkeys[32];
    expandKey(padded, subkeys);
    auto* k = static_cast<Schedule*>(schedule);
    for (int i = 0; i < 16; ++i) {
        k->km[i] = subkeys[i];
        // A rotation count needs five bits, 0 to 31; the rest of the word is dropped.
        k->kr[i] = subkeys[16 + i] & 0x1F;
    }
    clmSecureZero(padded, sizeof padded);
    clmSecureZero(subkeys, sizeof subkeys);
    return OMCLM_SUCCESS;
}

void CAST128EncryptBlock(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out)
{
    const auto* k = static_cast<const Schedule*>(schedule);
    uint32_t l = load(in), r = load(in + 4);
    const int rounds = roundsFor(ctx);
    // A plain Feistel step: the old right half moves left unchanged, and the new right half is the
    // old left one masked by f.
    for (int i = 0; i < rounds; ++i) {
        const uint32_t next = l ^ f(i, r, k->km[i], k->kr[i]);
        l = r;
        r = next;
    }
    // The halves are written right first. This undoes the last exchange, so decryption can run the
    // same loop.
    store(r, out);
    store(l, out + 4);
}

void CAST128DecryptBlock(const void* ctx, const void* schedule, const unsigned char* in, unsigned char* out)
{
    const auto* k = static_cast<const Schedule*>(schedule);
    uint32_t l = load(in), r = load(in + 4);
    // Counts down with the real round number, so each subkey pair meets the form of f it was used
    // with: a short key starts at round 11, which is form 2.
    for (int i = roundsFor(ctx) - 1; i >= 0; --i) {
        const uint32_t next = l ^ f(i, r, k->km[i], k->kr[i]);
        l = r;
        r = next;
    }
    store(r, out);
    store(l, out + 4);
}

void* CAST128GetKeyRef(void* ctx, int index)
{
    // Index 1 has storage behind it only in a context sized for two keys; this call cannot tell.
    if (!ctx || index < 0 || index > 1)
        return nullptr;
    return &static_cast<Context*>(ctx)->schedules[index];
}

unsigned char* CAST128GetIVRef(void* ctx, int which)
{
    // Any nonzero which gives the encryption IV, which is stored first.
    return ctx ? static_cast<Context*>(ctx)->iv[which ? 0 : 1] : nullptr;
}

unsigned CAST128GetBlockSize(const void*)
{
    return 8;
}

int CAST128_Info(OmclmCipherInfo* info)
{
    if (!info)
        return OMCLM_ERR_NULL_POINTER;
    // The copy below brings no terminator; the cleared bytes behind it end the name.
    std::memset(info->name, 0, sizeof info->name);
    std::memcpy(info->name, "CAST-128", 8);
    info->blockSize = 8;
    info->ivSize = 8;
    info->reserved = 0;
    info->minKeyBytes = 5;
    info->maxKeyBytes = 16;
    info->keyStep = 1;
    return OMCLM_SUCCESS;
}

} // extern "C"
