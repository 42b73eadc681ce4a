// Blowfish as published by its designer: 16 rounds over two big-endian
// halves, the P-array and S-boxes started from the digits of pi and keyed
// by encrypting the zero block repeatedly.
#include "clib/omclm/cipher/clmCipher.h"
#include "clib/omclm/cipher/clmPiDigits.h"

#include "clib/omclm/frame/clmMemory.h"

#include <cstddef>
#include <cstring>

namespace {

// All 1042 words depend on the key, so a schedule takes 4168 bytes and is slow to build.
struct Schedule {
    uint32_t p[18];
    uint32_t s[4][256];
};

// The second schedule must stay at the end, because a context for one key is sized without it.
struct Context {
    unsigned char iv[2][8]; // encryption, decryption
    Schedule schedules[2];
};

constexpr size_t kBaseSize = offsetof(Context, schedules);

// The additions wrap modulo 2^32. Addition and XOR do not associate with each other, so the
// brackets are part of the cipher.
inline uint32_t f(const Schedule* k, uint32_t x)
{
    return ((k->s[0][x >> 24] + k->s[1][(x >> 16) & 0xFF]) ^ k->s[2][(x >> 8) & 0xFF]) + k->s[3][x & 0xFF];
}

void encryptHalves(const Schedule* k, uint32_t& left, uint32_t& right)
{
    uint32_t l = left, r = right;
    // Two rounds a pass: the halves exchange roles instead of values, so no swap is needed inside
    // the loop.
    for (int i = 0; i < 16; i += 2) {
        l ^= k->p[i];
        r ^= f(k, l);
        r ^= k->p[i + 1];
        l ^= f(k, r);
    }
    // The halves leave crossed over, each with one of the two subkeys the rounds did not use.
    left = r ^ k->p[17];
    right = l ^ k->p[16];
}

void decryptHalves(const Schedule* k, uint32_t& left, uint32_t& right)
{
    uint32_t l = left, r = right;
    // The same network with the subkeys in reverse: the XOR with p[17] first removes what
    // encryption applied last, and p[1] and p[0] are left for the end.
    for (int i = 17; i > 1; i -= 2) {
        l ^= k->p[i];
        r ^= f(k, l);
        r ^= k->p[i - 1];
        l ^= f(k, r);
    }
    left = r ^ k->p[0];
    right = l ^ k->p[1];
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

} // namespace

extern "C" {

unsigned Blowfish_ContextSize(int twoKeys)
{
    return static_cast<unsigned>(kBaseSize + (twoKeys ? 2 : 1) * sizeof(Schedule));
}

int Blowfish_InitContext(void* ctx, const unsigned char* key, unsigned keyLength, unsigned blockSize)
{
    if (!ctx)
        return OMCLM_ERR_INTERNAL;
    if (blockSize != 8)
        return OMCLM_ERR_BLOCK_SIZE;
    if (keyLength < 5 || keyLength > 56)
        return OMCLM_ERR_KEY_SIZE;
    auto* c = static_cast<Context*>(ctx);
    std::memset(c->iv, 0, sizeof c->iv);
    return BlowfishKeySchedule(ctx, key, keyLength, &c->schedules[0]);
}

int BlowfishKeySchedule(void*, const unsigned char* key, unsigned keyLength, void* schedule)
{
    // A zero length must be refused here, since the key loop divides by it.
    if (!key || !schedule || keyLength == 0)
        return OMCLM_ERR_INTERNAL;
    auto* k = static_cast<Schedule*>(schedule);
    const uint32_t* pi = clm::cipher::piFractionWords();
    std::memcpy(k->p, pi, sizeof k->p);
    std::memcpy(k->s, pi + 18, sizeof k->s);
    // The key repeats until 72 bytes are used: with 5 bytes, word 0 takes bytes 0 to 3 and word 1
    // takes bytes 4, 0, 1 and 2.
    for (unsigned i = 0, j = 0; i < 18; ++i) {
        uint32_t word = 0;
        for (int b = 0; b < 4; ++b, j = (j + 1) % keyLength)
            word = word << 8 | key[j];
        k->p[i] ^= word;
    }
    // The halves are never reset: each result is the next input, and it is encrypted under the
    // words replaced so far. The order, P-array first and then the boxes, therefore decides the
    // schedule, which takes 9 + 512 = 521 encryptions.
    uint32_t left = 0, right = 0;
    for (int i = 0; i < 18; i += 2) {
        encryptHalves(k, left, right);
        k->p[i] = left;
        k->p[i + 1] = right;
    }
    for (auto& box : k->s) {
        for (int i = 0; i < 256; i += 2) {
            encryptHalves(k, left, right);
            box[i] = left;
            box[i + 1] = right;
        }
    }
    return OMCLM_SUCCESS;
}

void BlowfishEncryptBlock(const void*, const void* schedule, const unsigned char* in, unsigned char* out)
{
    uint32_t left = load(in), right = load(in + 4);
    encryptHalves(static_cast<const Schedule*>(schedule), left, right);
    store(left, out);
    store(right, out + 4);
}

void BlowfishDecryptBlock(const void*, const void* schedule, const unsigned char* in, unsigned char* out)
{
    uint32_t left = load(in), right = load(in + 4);
    decryptHalves(static_cast<const Schedule*>(schedule), left, right);
    store(left, out);
    store(right, out + 4);
}

void* BlowfishGetKeyRef(void* ctx, int index)
{
    if (!ctx || index < 0 || index > 1)
        return nullptr;
    return &static_cast<Context*>(ctx)->schedules[index];
}

unsigned char* BlowfishGetIVRef(void* ctx, int which)
{
    // Nonzero selects the encryption IV at index 0, zero the decryption IV at index 1.
    return ctx ? static_cast<Context*>(ctx)->iv[which ? 0 : 1] : nullptr;
}

unsigned BlowfishGetBlockSize(const void*)
{
    return 8;
}

int Blowfish_Info(OmclmCipherInfo* info)
{
    if (!info)
        return OMCLM_ERR_NULL_POINTER;
    std::memset(info->name, 0, sizeof info->name);
    std::memcpy(info->name, "Blowfish", 8);
    info->blockSize = 8;
    info->ivSize = 8;
    info->reserved = 0;
    info->minKeyBytes = 5;
    info->maxKeyBytes = 56;
    info->keyStep = 1;
    return OMCLM_SUCCESS;
}

} // extern "C"
