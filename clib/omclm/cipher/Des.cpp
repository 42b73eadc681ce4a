// DES (FIPS 46-3) and triple DES in EDE form (NIST SP 800-67). Parity bits
// are ignored and no key is refused as weak. Triple DES runs its three
// passes between one initial and one final permutation, which cancel
// between the passes.
#include "clib/omclm/cipher/DesTables.h"
#include "clib/omclm/cipher/clmCipher.h"

#include "clib/omclm/frame/clmMemory.h"

#include <cstddef>
#include <cstring>

namespace {

using namespace clm::cipher::des;

// Being constexpr, the tables are built during compilation and are ready before other static
// initialisers run.
constexpr Tables kT = makeTables();

// 16 round keys of eight 6-bit groups.
struct Schedule {
    // Indexed by round, then by S-box; each byte holds six bits, so f can XOR it straight into a
    // table index.
    uint8_t k[16][8];
};

struct Schedule3 {
    Schedule k[3];
};

// The DES and 3DES contexts begin alike, so the IV slots are found the
// same way in both.
template <class S>
struct Context {
    uint32_t keyLength;
    unsigned char iv[2][8]; // encryption, decryption
    S schedules[2];
};

// Each table row holds the finished contribution of one input byte, so a 64-bit permutation costs
// eight lookups joined by OR. Byte 0 is the most significant.
uint64_t permuteBytes(const uint64_t (&table)[8][256], uint64_t in)
{
    uint64_t out = 0;
    for (int byte = 0; byte < 8; ++byte)
        out |= table[byte][(in >> (56 - 8 * byte)) & 0xFF];
    return out;
}

// Big-endian: the first byte lands in the top bits, which the bit numbering of the permutation
// tables relies on.
uint64_t load(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return v;
}

void store(uint64_t v, unsigned char* p)
{
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = static_cast<unsigned char>(v);
}

// Reads exactly 8 key bytes, whatever length the caller was given.
void expand(const unsigned char* key, Schedule* s)
{
    const uint64_t k = load(key);
    uint64_t cd = 0; // 56 bits after PC1
    // Table entries count bits from 1 at the most significant end, hence 64 minus the entry: an
    // entry of 57 reads the bit at shift 7. The 56-bit result is filled from its top bit
    // downwards.
    for (int i = 0; i < 56; ++i)
        cd |= ((k >> (64 - kPC1[i])) & 1u) << (55 - i);
    uint32_t c = static_cast<uint32_t>(cd >> 28), d = static_cast<uint32_t>(cd & 0x0FFFFFFF);
    for (int round = 0; round < 16; ++round) {
        for (int n = 0; n < kShifts[round]; ++n) {
            // Rotation within 28 bits: the shift by 27 brings the top bit round to the bottom, and
            // the mask drops the copy that moved into bit 28.
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        const uint64_t joined = uint64_t(c) << 28 | d;
        uint64_t subkey = 0;
        for (int i = 0; i < 48; ++i)
            subkey |= ((joined >> (56 - kPC2[i])) & 1u) << (47 - i);
        // Cuts the 48-bit subkey into groups from the top: group 0 uses shift 42, group 7 shift 0.
        for (int g = 0; g < 8; ++g)
            s->k[round][g] = static_cast<uint8_t>((subkey >> (42 - 6 * g)) & 0x3F);
    }
    clmSecureZero(&cd, sizeof cd);
}

// E(R) XOR K through the combined S-box and P tables.
inline uint32_t f(uint32_t r, const uint8_t* k)
{
    // Two copies of r side by side let each overlapping six-bit window, including those that wrap
    // round the word, be read with one shift.
    const uint64_t doubled = uint64_t(r) << 32 | r;
    // Group 0 takes the lowest bit of r followed by its top five. The loop's formula would give
    // shift 59, whose window runs past bit 63, so this group is read across the middle of the
    // doubled word instead.
    uint32_t out = kT.sp[0][((doubled >> 27) & 0x3F) ^ k[0]];
    for (int g = 1; g < 8; ++g)
        out |= kT.sp[g][((doubled >> (59 - 4 * g)) & 0x3F) ^ k[g]];
    return out;
}

// Sixteen rounds on the permuted halves; the halves come out swapped, as
// the preoutput of the standard.
inline void rounds(uint32_t& l, uint32_t& r, const Schedule* s, bool decrypt)
{
    for (int i = 0; i < 16; ++i) {
        // Decryption is the same network with the round keys taken from 15 down to 0.
        const uint32_t next = l ^ f(r, s->k[decrypt ? 15 - i : i]);
        l = r;
        r = next;
    }
    const uint32_t t = l;
    l = r;
    r = t;
}

// Runs count passes, each with its own schedule and direction. The input is fully loaded before
// the output is stored, so in and out may be the same block, as the CFB and OFB loops need.
void crypt(const Schedule* const* passes, const bool* decrypt, int count, const unsigned char* in, unsigned char* out)
{
    const uint64_t permuted = permuteBytes(kT.ip, load(in));
    uint32_t l = static_cast<uint32_t>(permuted >> 32), r = static_cast<uint32_t>(permuted);
    for (int i = 0; i < count; ++i)
        rounds(l, r, passes[i], decrypt[i]);
    store(permuteBytes(kT.fp, uint64_t(l) << 32 | r), out);
}

int des3Schedule(const unsigned char* key, unsigned keyLength, Schedule3* s)
{
    if (keyLength != 8 && keyLength != 16 && keyLength != 24)
        return OMCLM_ERR_INTERNAL;
    // 8 bytes: K1 = K2 = K3; 16 bytes: K3 = K1.
    const unsigned char* k2 = keyLength >= 16 ? key + 8 : key;
    // With an 8-byte key all three schedules are equal, so the first two passes cancel and the
    // result is that of single DES.
    const unsigned char* k3 = keyLength == 24 ? key + 16 : key;
    expand(key, &s->k[0]);
    expand(k2, &s->k[1]);
    expand(k3, &s->k[2]);
    return OMCLM_SUCCESS;
}

// Index 1 is valid only in a context sized for two keys. The function cannot tell and returns an
// address either way, so callers must ask for it in CTR_ECB alone.
template <class S>
void* keyRef(void* ctx, int index)
{
    if (!ctx || index < 0 || index > 1)
        return nullptr;
    return &static_cast<Context<S>*>(ctx)->schedules[index];
}

// The name is zeroed before the copy, so it ends in a zero as long as it is shorter than the
// field. The approved field is left to omclm_CipherInfo, which sets it beforehand.
void info(OmclmCipherInfo* record, const char* name, uint32_t minKey, uint32_t maxKey, uint32_t step)
{
    std::memset(record->name, 0, sizeof record->name);
    std::memcpy(record->name, name, std::strlen(name));
    record->blockSize = 8;
    record->ivSize = 8;
    record->reserved = 0;
    record->minKeyBytes = minKey;
    record->maxKeyBytes = maxKey;
    record->keyStep = step;
}

} // namespace

extern "C" {

// The keyLength and IV fields take 20 bytes and a schedule 128, giving 148 bytes for one key and
// 276 for two.
unsigned DES_ContextSize(int twoKeys)
{
    return static_cast<unsigned>(offsetof(Context<Schedule>, schedules) + (twoKeys ? 2 : 1) * sizeof(Schedule));
}

int DES_InitContext(void* ctx, const unsigned char* key, unsigned keyLength, unsigned blockSize)
{
    if (!ctx)
        return OMCLM_ERR_INTERNAL;
    if (blockSize != 8)
        return OMCLM_ERR_BLOCK_SIZE;
    if (keyLength != 8)
        return OMCLM_ERR_KEY_SIZE;
    if (!key)
        return OMCLM_ERR_INTERNAL;
    auto* c = static_cast<Context<Schedule>*>(ctx);
    c->keyLength = 8;
    std::memset(c->iv, 0, sizeof c->iv);
    return DESKeySchedule(ctx, key, keyLength, &c->schedules[0]);
}

// The length is ignored and 8 bytes are read; DES_InitContext has checked the length by then.
int DESKeySchedule(void*, const unsigned char* key, unsigned, void* schedule)
{
    if (!key || !schedule)
        return OMCLM_ERR_INTERNAL;
    expand(key, static_cast<Schedule*>(schedule));
    return OMCLM_SUCCESS;
}

void DESEncryptBlock(const void*, const void* schedule, const unsigned char* in, unsigned char* out)
{
    const Schedule* passes[] = {static_cast<const Schedule*>(schedule)};
    const bool decrypt[] = {false};
    crypt(passes, decrypt, 1, in, out);
}

void DESDecryptBlock(const void*, const void* schedule, const unsigned char* in, unsigned char* out)
{
    const Schedule* passes[] = {static_cast<const Schedule*>(schedule)};
    const bool decrypt[] = {true};
    crypt(passes, decrypt, 1, in, out);
}

void* DESGetKeyRef(void* ctx, int index)
{
    return keyRef<Schedule>(ctx, index);
}

// Also serves 3DES contexts, so keyLength and iv must stay ahead of the schedules in Context.
unsigned char* DESGetIVRef(void* ctx, int which)
{
    return ctx ? static_cast<Context<Schedule>*>(ctx)->iv[which ? 0 : 1] : nullptr;
}

unsigned DESGetBlockSize(const void*)
{
    return 8;
}

int DES_Info(OmclmCipherInfo* record)
{
    if (!record)
        return OMCLM_ERR_NULL_POINTER;
    info(record, "DES", 8, 8, 0);
    return OMCLM_SUCCESS;
}

unsigned DES3_ContextSize(int twoKeys)
{
    return static_cast<unsigned>(offsetof(Context<Schedule3>, schedules) + (twoKeys ? 2 : 1) * sizeof(Schedule3));
}

int DES3_InitContext(void* ctx, const unsigned char* key, unsigned keyLength, unsigned blockSize)
{
    if (!ctx)
        return OMCLM_ERR_INTERNAL;
    if (blockSize != 8)
        return OMCLM_ERR_BLOCK_SIZE;
    if (keyLength != 8 && keyLength != 16 && keyLength != 24)
        return OMCLM_ERR_KEY_SIZE;
    if (!key)
        return OMCLM_ERR_INTERNAL;
    auto* c = static_cast<Context<Schedule3>*>(ctx);
    c->keyLength = keyLength;
    std::memset(c->iv, 0, sizeof c->iv);
    return DES3KeySchedule(ctx, key, keyLength, &c->schedules[0]);
}

// Also called directly by omclm_CipherAlloc for the complemented key; the length must be the
// original one so that both schedules use the same keying option.
int DES3KeySchedule(void*, const unsigned char* key, unsigned keyLength, void* schedule)
{
    if (!key || !schedule)
        return OMCLM_ERR_INTERNAL;
    return des3Schedule(key, keyLength, static_cast<Schedule3*>(schedule));
}

void DES3EncryptBlock(const void*, const void* schedule, const unsigned char* in, unsigned char* out)
{
    const auto* s = static_cast<const Schedule3*>(schedule);
    const Schedule* passes[] = {&s->k[0], &s->k[1], &s->k[2]};
    const bool decrypt[] = {false, true, false};
    crypt(passes, decrypt, 3, in, out);
}

void DES3DecryptBlock(const void*, const void* schedule, const unsigned char* in, unsigned char* out)
{
    const auto* s = static_cast<const Schedule3*>(schedule);
    // Inverts encryption by taking the schedules last to first and flipping each direction:
    // decrypt with the third, encrypt with the second, decrypt with the first.
    const Schedule* passes[] = {&s->k[2], &s->k[1], &s->k[0]};
    const bool decrypt[] = {true, false, true};
    crypt(passes, decrypt, 3, in, out);
}

void* DES3GetKeyRef(void* ctx, int index)
{
    return keyRef<Schedule3>(ctx, index);
}

int DES3_Info(OmclmCipherInfo* record)
{
    if (!record)
        return OMCLM_ERR_NULL_POINTER;
    // Minimum 8, maximum 24 and step 8 describe the three accepted lengths: 8, 16 and 24.
    info(record, "3DES", 8, 24, 8);
    return OMCLM_SUCCESS;
}

} // extern "C"
