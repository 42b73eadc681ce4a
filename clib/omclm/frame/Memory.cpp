// Memory and buffer routines of the crypto module: the allocator seam,
// wiping, the time seed, the buffer arithmetic of the cipher modes and the
// constant-time comparison.
#include "clib/omclm/frame/clmMemory.h"

#include "omclm/omclm_hash.h"
#include "omclm/omclm_module.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/time.h>

namespace {

// Null stands for the C library's malloc, and likewise for free in the other pointer.
std::atomic<clmAllocFunction> gAllocate{nullptr};
std::atomic<clmReleaseFunction> gRelease{nullptr};

// Keeps stores to p from being dropped as dead before a release.
inline void keepStores(void* p)
{
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

} // namespace

extern "C" {

// The two stores are separate, so the pair should be set before other threads allocate. Blocks
// obtained earlier would also go to the new release function, which must be able to take them.
void clmSetAllocator(clmAllocFunction allocate, clmReleaseFunction release)
{
    gAllocate.store(allocate);
    gRelease.store(release);
}

void* clmMalloc(size_t size)
{
    clmAllocFunction allocate = gAllocate.load();
    return allocate ? allocate(size) : std::malloc(size);
}

void* clmCalloc(size_t count, size_t size)
{
    // Dividing avoids the product that would wrap to a small size; a size of 0 is tested first
    // because it cannot be a divisor.
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    void* p = clmMalloc(count * size);
    if (p)
        std::memset(p, 0, count * size);
    return p;
}

void omclm_free(void* p)
{
    if (!p)
        return;
    clmReleaseFunction release = gRelease.load();
    if (release)
        release(p);
    else
        std::free(p);
}

void clmSecureZero(void* p, size_t len)
{
    // explicit_bzero is used because a plain memset ahead of a free may be removed as a dead
    // store.
    if (p && len)
        explicit_bzero(p, len);
}

int clmConstTimeEqual(const void* a, const void* b, size_t len)
{
    const volatile unsigned char* x = static_cast<const volatile unsigned char*>(a);
    const volatile unsigned char* y = static_cast<const volatile unsigned char*>(b);
    // Gathers all differing bits without leaving the loop early, so the time does not show where
    // the first difference lies. At the end 0 - 1 wraps and leaves bit 8 set, giving 1; any value
    // from 1 to 255 gives 0.
    unsigned char difference = 0;
    for (size_t i = 0; i < len; ++i)
        difference |= static_cast<unsigned char>(x[i] ^ y[i]);
    // 1 when no bit differed, computed without a data-dependent branch.
    return static_cast<int>((static_cast<unsigned>(difference) - 1u) >> 8 & 1u);
}

// Unlike realloc, this wipes and frees the old block even if the new allocation fails, so null
// means the old data is gone. Contents carry over only when keep is 1, or when the lengths are
// equal and the same block returns.
void* omclm_realloc(void* p, unsigned oldLen, unsigned newLen, int keep)
{
    if (p && oldLen == newLen)
        return p;
    void* fresh = clmMalloc(newLen);
    if (p) {
        if (fresh && keep == 1)
            std::memcpy(fresh, p, std::min(oldLen, newLen));
        clmSecureZero(p, oldLen);
        omclm_free(p);
    }
    return fresh;
}

int omclm_timeseed(char* dst, unsigned long len)
{
    if (!dst || len == 0)
        return OMCLM_ERR_ZERO_INPUT;
    struct timeval now;
    gettimeofday(&now, nullptr);
    unsigned char record[sizeof now];
    std::memcpy(record, &now, sizeof now);
    // Writes at most 16 bytes, taken from the end of the time record backwards. The rest of a
    // longer dst is left as it was.
    size_t count = std::min<size_t>({sizeof record, 16, len});
    for (size_t i = 0; i < count; ++i)
        dst[i] = static_cast<char>(record[sizeof record - 1 - i]);
    return OMCLM_SUCCESS;
}

int omclm_OverwriteMemory(void* p, unsigned len, int passes, const void* seed, unsigned seedLen)
{
    if (!p || len == 0 || passes == 0)
        return OMCLM_SUCCESS;
    auto* sha = static_cast<OMCLM_SHA1_CTX*>(clmMalloc(sizeof(OMCLM_SHA1_CTX)));
    if (!sha) {
        // Without memory for the hash context the buffer is still cleared, though the error is
        // reported.
        clmSecureZero(p, len);
        return OMCLM_ERR_NO_MEMORY;
    }
    unsigned char block[64] = {};
    if (seed && seedLen)
        std::memcpy(block, seed, std::min(seedLen, 64u));
    else
        omclm_timeseed(reinterpret_cast<char*>(block), sizeof block);
    omclm_SHA1_InitContext(sha);

    auto* out = static_cast<unsigned char*>(p);
    unsigned char piece[sizeof sha->state];
    // Starting as used up forces a transform before the first copy. Leftover bytes carry into the
    // next pass: with a 20-byte state and a length of 30, the second pass begins with the
    // remaining 10.
    size_t pieceUsed = sizeof piece;
    for (int pass = 0; pass < passes; ++pass) {
        for (unsigned offset = 0; offset < len;) {
            if (pieceUsed == sizeof piece) {
                omclm_SHA1_Transform(sha, block);
                std::memcpy(piece, sha->state, sizeof piece); // the machine's byte order
                pieceUsed = 0;
            }
            size_t n = std::min<size_t>(sizeof piece - pieceUsed, len - offset);
            std::memcpy(out + offset, piece + pieceUsed, n);
            pieceUsed += n;
            offset += static_cast<unsigned>(n);
        }
    }
    keepStores(p);
    clmSecureZero(piece, sizeof piece);
    clmSecureZero(block, sizeof block);
    clmSecureZero(sha, sizeof *sha);
    omclm_free(sha);
    return OMCLM_SUCCESS;
}

void XorTwoBuffers(const unsigned char* a, const unsigned char* b, unsigned char* out, unsigned len)
{
    // True for a partial overlap only. Equal pointers are fine in blocks of eight, but with out
    // one byte past an input, a block would read bytes that the byte loop has already replaced.
    auto overlaps = [&](const unsigned char* in) {
        return in != out && in < out + len && out < in + len;
    };
    size_t i = 0;
    if (!overlaps(a) && !overlaps(b)) {
        for (; i + 8 <= len; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            x ^= y;
            std::memcpy(out + i, &x, 8);
        }
    }
    for (; i < len; ++i)
        out[i] = static_cast<unsigned char>(a[i] ^ b[i]);
}

void Add1ToBuffer(unsigned char* buf, long len)
{
    if (!buf || len <= 0)
        return;
    // The buffer is a big-endian counter: 00 FF becomes 01 00, and a buffer full of FF wraps to
    // zero.
    for (long i = len - 1; i >= 0; --i) {
        if (++buf[i] != 0)
            break;
    }
}

void AddNToBuffer(unsigned char* buf, unsigned n, long len)
{
    if (!buf || len <= 0)
        return;
    unsigned carry = 0;
    for (long i = len - 1; i >= 0 && (n != 0 || carry != 0); --i) {
        // Adds one byte of n at a time from the end: 01 FF plus 0x0102 gives 01 carry 1, then 03,
        // so 03 01. What passes the first byte is dropped.
        unsigned sum = buf[i] + (n & 0xFFu) + carry;
        buf[i] = static_cast<unsigned char>(sum);
        carry = sum >> 8;
        n >>= 8;
    }
}

} // extern "C"
