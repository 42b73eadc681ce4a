// RC2 (RFC 2268) with the effective key bits always eight times the key
// length: the key expanded through PITABLE into 64 16-bit words, then five
// mixing rounds, a mashing round, six mixing rounds, a mashing round and
// five mixing rounds over four little-endian words.
#include "clib/omclm/cipher/clmCipher.h"

#include "clib/omclm/frame/clmMemory.h"

#include <cstddef>
#include <cstring>

namespace {

// PITABLE of RFC 2268, section 2: a permutation of 0 to 255 from the
// digits of pi.
const uint8_t kPiTable[256] = {
    0xd9, 0x78, 0xf9, 0xc4, 0x19, 0xdd, 0xb5, 0xed, 0x28, 0xe9, 0xfd, 0x79, 0x4a, 0xa0, 0xd8, 0x9d,
    0xc6, 0x7e, 0x37, 0x83, 0x2b, 0x76, 0x53, 0x8e, 0x62, 0x4c, 0x64, 0x88, 0x44, 0x8b, 0xfb, 0xa2,
    0x17, 0x9a, 0x59, 0xf5, 0x87, 0xb3, 0x4f, 0x13, 0x61, 0x45, 0x6d, 0x8d, 0x09, 0x81, 0x7d, 0x32,
    0xbd, 0x8f, 0x40, 0xeb, 0x86, 0xb7, 0x7b, 0x0b, 0xf0, 0x95, 0x21, 0x22, 0x5c, 0x6b, 0x4e, 0x82,
    0x54, 0xd6, 0x65, 0x93, 0xce, 0x60, 0xb2, 0x1c, 0x73, 0x56, 0xc0, 0x14, 0xa7, 0x8c, 0xf1, 0xdc,
    0x12, 0x75, 0xca, 0x1f, 0x3b, 0xbe, 0xe4, 0xd1, 0x42, 0x3d, 0xd4, 0x30, 0xa3, 0x3c, 0xb6, 0x26,
    0x6f, 0xbf, 0x0e, 0xda, 0x46, 0x69, 0x07, 0x57, 0x27, 0xf2, 0x1d, 0x9b, 0xbc, 0x94, 0x43, 0x03,
    0xf8, 0x11, 0xc7, 0xf6, 0x90, 0xef, 0x3e, 0xe7, 0x06, 0xc3, 0xd5, 0x2f, 0xc8, 0x66, 0x1e, 0xd7,
    0x08, 0xe8, 0xea, 0xde, 0x80, 0x52, 0xee, 0xf7, 0x84, 0xaa, 0x72, 0xac, 0x35, 0x4d, 0x6a, 0x2a,
    0x96, 0x1a, 0xd2, 0x71, 0x5a, 0x15, 0x49, 0x74, 0x4b, 0x9f, 0xd0, 0x5e, 0x04, 0x18, 0xa4, 0xec,
    0xc2, 0xe0, 0x41, 0x6e, 0x0f, 0x51, 0xcb, 0xcc, 0x24, 0x91, 0xaf, 0x50, 0xa1, 0xf4, 0x70, 0x39,
    0x99, 0x7c, 0x3a, 0x85, 0x23, 0xb8, 0xb4, 0x7a, 0xfc, 0x02, 0x36, 0x5b, 0x25, 0x55, 0x97, 0x31,
    0x2d, 0x5d, 0xfa, 0x98, 0xe3, 0x8a, 0x92, 0xae, 0x05, 0xdf, 0x29, 0x10, 0x67, 0x6c, 0xba, 0xc9,
    0xd3, 0x00, 0xe6, 0xcf, 0xe1, 0x9e, 0xa8, 0x2c, 0x63, 0x16, 0x01, 0x3f, 0x58, 0xe2, 0x89, 0xa9,
    0x0d, 0x38, 0x34, 0x1b, 0xab, 0x33, 0xff, 0xb0, 0xbb, 0x48, 0x0c, 0x5f, 0xb9, 0xb1, 0xcd, 0x2e,
    0xc5, 0xf3, 0xdb, 0x47, 0xe5, 0xa5, 0x9c, 0x77, 0x0a, 0xa6, 0x20, 0x68, 0xfe, 0x7f, 0xc1, 0xad,
};

// The block functions read only k. l is filled by RC2KeySchedule and stays until the whole context
// is wiped.
struct Schedule {
    uint16_t k[64];
    uint8_t l[128]; // the expansion's working buffer
};

struct Context {
    unsigned char iv[2][8]; // encryption, decryption
    Schedule schedules[2];
};

// Everything ahead of the schedules: two 8-byte IVs, so 16 bytes.
constexpr size_t kBaseSize = offsetof(Context, schedules);
constexpr int kShift[4] = {1, 2, 3, 5};

// The operands are promoted to int, so bits shifted past bit 15 survive until the cast cuts them
// off. n must lie between 1 and 15; kShift stays within that.
inline uint16_t rotl16(uint16_t x, int n)
{
    return static_cast<uint16_t>((x << n) | (x >> (16 - n)));
}

inline uint16_t rotr16(uint16_t x, int n)
{
    return static_cast<uint16_t>((x >> n) | (x << (16 - n)));
}

void load(const unsigned char* in, uint16_t r[4])
{
    for (int i = 0; i < 4; ++i)
        r[i] = static_cast<uint16_t>(in[2 * i] | in[2 * i + 1] << 8);
}

void store(const uint16_t r[4], unsigned char* out)
{
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = static_cast<unsigned char>(r[i]);
        out[2 * i + 1] = static_cast<unsigned char>(r[i] >> 8);
    }
}

// Uses four key words and moves j on by four. The indices i+3, i+2 and i+1 modulo 4 are the
// previous three words without going negative. Words are updated in order, so later ones already
// see the new values of earlier ones.
void mix(uint16_t r[4], const uint16_t* k, int& j)
{
    for (int i = 0; i < 4; ++i) {
        const uint16_t a = r[(i + 3) % 4], b = r[(i + 2) % 4], c = r[(i + 1) % 4];
        // a acts as a bitwise selector: where its bit is 1 the bit of b is added, otherwise that
        // of c. The high bits set by ~a after promotion vanish in the AND with the 16-bit c.
        r[i] = static_cast<uint16_t>(r[i] + k[j++] + (a & b) + (~a & c));
        r[i] = rotl16(r[i], kShift[i]);
    }
}

// The low six bits of the preceding word choose the key word, so the index stays within 0 to 63
// and depends on the data. j is not touched.
void mash(uint16_t r[4], const uint16_t* k)
{
    for (int i = 0; i < 4; ++i)
        r[i] = static_cast<uint16_t>(r[i] + k[r[(i + 3) % 4] & 63]);
}

// Exact inverse of mix: words from 3 down to 0, rotation undone before the subtraction, and j
// counting down. In this order the other three words hold the values that mix saw when it changed
// r[i].
void unmix(uint16_t r[4], const uint16_t* k, int& j)
{
    for (int i = 3; i >= 0; --i) {
        r[i] = rotr16(r[i], kShift[i]);
        const uint16_t a = r[(i + 3) % 4], b = r[(i + 2) % 4], c = r[(i + 1) % 4];
        r[i] = static_cast<uint16_t>(r[i] - k[j--] - (a & b) - (~a & c));
    }
}

// Runs backwards for the same reason: r[i] must be restored while its neighbour still has the
// value that selected the key word.
void unmash(uint16_t r[4], const uint16_t* k)
{
    for (int i = 3; i >= 0; --i)
        r[i] = static_cast<uint16_t>(r[i] - k[r[(i + 3) % 4] & 63]);
}

} // namespace

extern "C" {

// A schedule takes 256 bytes, so this gives 272 for one key and 528 for two.
unsigned RC2_ContextSize(int twoKeys)
{
    return static_cast<unsigned>(kBaseSize + (twoKeys ? 2 : 1) * sizeof(Schedule));
}

int RC2_InitContext(void* ctx, const unsigned char* key, unsigned keyLength, unsigned blockSize)
{
    if (!ctx)
        return OMCLM_ERR_INTERNAL;
    if (blockSize != 8)
        return OMCLM_ERR_BLOCK_SIZE;
    // The upper bound is the size of the expansion buffer l, into which the key is copied.
    if (keyLength < 1 || keyLength > 128)
        return OMCLM_ERR_KEY_SIZE;
    if (!key)
        return OMCLM_ERR_INTERNAL;
    auto* c = static_cast<Context*>(ctx);
    std::memset(c->iv, 0, sizeof c->iv);
    return RC2KeySchedule(ctx, key, keyLength, &c->schedules[0]);
}

// Fills l in two passes, forwards and then backwards, so that the final bytes depend on the whole
// key. The limits are checked again because omclm_CipherAlloc also calls this directly for the
// complemented key.
int RC2KeySchedule(void*, const unsigned char* key, unsigned keyLength, void* schedule)
{
    if (!key || !schedule || keyLength < 1 || keyLength > 128)
        return OMCLM_ERR_INTERNAL;
    auto* s = static_cast<Schedule*>(schedule);
    uint8_t* l = s->l;
    const unsigned t = keyLength;
    std::memcpy(l, key, t);
    // Extends the key to 128 bytes, each from the byte before it and the one t places back; the
    // sum is taken modulo 256. A 128-byte key skips this loop.
    for (unsigned i = t; i < 128; ++i)
        l[i] = kPiTable[(l[i - 1] + l[i - t]) & 0xFF];
    // T1 = 8T bits: T8 = T and the mask TM = 255.
    l[128 - t] = kPiTable[l[128 - t]];
    // With t = 8, byte 120 has just been replaced and the loop rewrites 119 down to 0 from bytes
    // already final. With t = 128 it starts at -1 and does nothing.
    for (int i = 127 - static_cast<int>(t); i >= 0; --i)
        l[i] = kPiTable[l[i + 1] ^ l[i + t]];
    // Words are assembled low byte first, independent of the machine's byte order.
    for (int i = 0; i < 64; ++i)
        s->k[i] = static_cast<uint16_t>(l[2 * i] | l[2 * i + 1] << 8);
    return OMCLM_SUCCESS;
}

void RC2EncryptBlock(const void*, const void* schedule, const unsigned char* in, unsigned char* out)
{
    const uint16_t* k = static_cast<const Schedule*>(schedule)->k;
    uint16_t r[4];
    load(in, r);
    // j runs through all the mixing rounds: 20 after the first five, 44 after the next six and 64
    // at the end, so each key word is mixed in once.
    int j = 0;
    for (int i = 0; i < 5; ++i)
        mix(r, k, j);
    mash(r, k);
    for (int i = 0; i < 6; ++i)
        mix(r, k, j);
    mash(r, k);
    for (int i = 0; i < 5; ++i)
        mix(r, k, j);
    store(r, out);
}

void RC2DecryptBlock(const void*, const void* schedule, const unsigned char* in, unsigned char* out)
{
    const uint16_t* k = static_cast<const Schedule*>(schedule)->k;
    uint16_t r[4];
    load(in, r);
    // Starts at the last key word and ends at -1 after 64 steps, undoing the rounds in reverse.
    // The 5, 6, 5 pattern is symmetric, so the loops look the same as for encryption.
    int j = 63;
    for (int i = 0; i < 5; ++i)
        unmix(r, k, j);
    unmash(r, k);
    for (int i = 0; i < 6; ++i)
        unmix(r, k, j);
    unmash(r, k);
    for (int i = 0; i < 5; ++i)
        unmix(r, k, j);
    store(r, out);
}

// Ask for index 1 only in a context sized for two keys; the address is computed without checking
// that.
void* RC2GetKeyRef(void* ctx, int index)
{
    if (!ctx || index < 0 || index > 1)
        return nullptr;
    return &static_cast<Context*>(ctx)->schedules[index];
}

unsigned char* RC2GetIVRef(void* ctx, int which)
{
    // Slot 0 belongs to encryption and is chosen by a nonzero which.
    return ctx ? static_cast<Context*>(ctx)->iv[which ? 0 : 1] : nullptr;
}

unsigned RC2GetBlockSize(const void*)
{
    return 8;
}

int RC2_Info(OmclmCipherInfo* info)
{
    if (!info)
        return OMCLM_ERR_NULL_POINTER;
    // Clearing the whole name field first supplies the terminating zero, since only three
    // characters are copied.
    std::memset(info->name, 0, sizeof info->name);
    std::memcpy(info->name, "RC2", 3);
    info->blockSize = 8;
    info->ivSize = 8;
    info->reserved = 0;
    info->minKeyBytes = 1;
    info->maxKeyBytes = 128;
    info->keyStep = 1;
    return OMCLM_SUCCESS;
}

} // extern "C"
