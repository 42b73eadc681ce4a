// RIPEMD-160 (ISO/IEC 10118-3), both lines fully unrolled.
#include "clib/omclm/hash/HashBuffering.h"
#include "omclm/omclm_hash.h"

#include <cstring>

namespace {

// Hashes a byte stream to 20 bytes by running two independent lines of 80 steps over each 64-byte
// block and adding both results into a five-word state. InitContext must come first; Update then
// feeds data in pieces of any size, and Final pads, compresses what is left and writes the digest.
// The context carries the state, the partly filled block and a byte count split over two 32-bit
// words. Words, length and digest are all little-endian here, unlike SHA-1, although the starting
// state is shared with it.
#define RMD_F1(x, y, z) ((x) ^ (y) ^ (z))
// Bitwise selection: where a bit of x is 1 the result takes y's bit, elsewhere z's.
#define RMD_F2(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define RMD_F3(x, y, z) (((x) | ~(y)) ^ (z))
// The same kind of selection as RMD_F2, but steered by z: a 1 bit in z picks x, a 0 bit picks y.
#define RMD_F4(x, y, z) (((x) & (z)) | ((y) & ~(z)))
#define RMD_F5(x, y, z) ((x) ^ ((y) | ~(z)))
// One step changes just two of the five registers: a gets the new value and c is rotated by 10.
// Instead of moving values between registers, the callers shift the argument names by one place.
// The first left step writes al and rotates cl, the second is passed el first, so it writes el and
// rotates bl. The arguments are evaluated more than once and assigned to, so pass plain variables.
#define RMD_STEP(f, a, b, c, d, e, word, k, s)                               \
    do {                                                                     \
        (a) = clm::rotl32((a) + f((b), (c), (d)) + (word) + (k), (s)) + (e); \
        (c) = clm::rotl32((c), 10);                                          \
    } while (0)

// Folds one 64-byte block into the state. The block is only read, and it needs no particular
// alignment for the caller's sake as long as 64 bytes are readable, since the words are built by
// loadLe32.
void rmd160Compress(uint32_t state[5], const unsigned char* block)
{
    // All sixteen words are loaded up front because both lines read them in their own permuted
    // orders, five times each.
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = clm::loadLe32(block + 4 * i);
    uint32_t al = state[0], bl = state[1], cl = state[2], dl = state[3], el = state[4];
    // Both lines start from the same chaining value and do not touch each other until the final
    // additions, so their steps could be interleaved but not reordered within a line.
    uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
    // Left line, steps 1 to 16: words in natural order. Each group of sixteen steps uses every
    // word exactly once, with one function and one additive constant for the whole group; only
    // word and rotation change from step to step.
    RMD_STEP(RMD_F1, al, bl, cl, dl, el, x[0], 0x00000000u, 11);
    RMD_STEP(RMD_F1, el, al, bl, cl, dl, x[1], 0x00000000u, 14);
    RMD_STEP(RMD_F1, dl, el, al, bl, cl, x[2], 0x00000000u, 15);
    RMD_STEP(RMD_F1, cl, dl, el, al, bl, x[3], 0x00000000u, 12);
    RMD_STEP(RMD_F1, bl, cl, dl, el, al, x[4], 0x00000000u, 5);
    RMD_STEP(RMD_F1, al, bl, cl, dl, el, x[5], 0x00000000u, 8);
    RMD_STEP(RMD_F1, el, al, bl, cl, dl, x[6], 0x00000000u, 7);
    RMD_STEP(RMD_F1, dl, el, al, bl, cl, x[7], 0x00000000u, 9);
    RMD_STEP(RMD_F1, cl, dl, el, al, bl, x[8], 0x00000000u, 11);
    RMD_STEP(RMD_F1, bl, cl, dl, el, al, x[9], 0x00000000u, 13);
    RMD_STEP(RMD_F1, al, bl, cl, dl, el, x[10], 0x00000000u, 14);
    RMD_STEP(RMD_F1, el, al, bl, cl, dl, x[11], 0x00000000u, 15);
    RMD_STEP(RMD_F1, dl, el, al, bl, cl, x[12], 0x00000000u, 6);
    RMD_STEP(RMD_F1, cl, dl, el, al, bl, x[13], 0x00000000u, 7);
    RMD_STEP(RMD_F1, bl, cl, dl, el, al, x[14], 0x00000000u, 9);
    RMD_STEP(RMD_F1, al, bl, cl, dl, el, x[15], 0x00000000u, 8);
    // From here each left group takes its word order from the previous one through a fixed
    // permutation that starts 7, 4, 13, 1. Applied again it gives the next group's order: entry 7
    // of the permutation is 3, entry 4 is 10 and entry 13 is 14, which are the first three words
    // of the third group.
    RMD_STEP(RMD_F2, el, al, bl, cl, dl, x[7], 0x5a827999u, 7);
    RMD_STEP(RMD_F2, dl, el, al, bl, cl, x[4], 0x5a827999u, 6);
    RMD_STEP(RMD_F2, cl, dl, el, al, bl, x[13], 0x5a827999u, 8);
    RMD_STEP(RMD_F2, bl, cl, dl, el, al, x[1], 0x5a827999u, 13);
    RMD_STEP(RMD_F2, al, bl, cl, dl, el, x[10], 0x5a827999u, 11);
    RMD_STEP(RMD_F2, el, al, bl, cl, dl, x[6], 0x5a827999u, 9);
    RMD_STEP(RMD_F2, dl, el, al, bl, cl, x[15], 0x5a827999u, 7);
    RMD_STEP(RMD_F2, cl, dl, el, al, bl, x[3], 0x5a827999u, 15);
    RMD_STEP(RMD_F2, bl, cl, dl, el, al, x[12], 0x5a827999u, 7);
    RMD_STEP(RMD_F2, al, bl, cl, dl, el, x[0], 0x5a827999u, 12);
    RMD_STEP(RMD_F2, el, al, bl, cl, dl, x[9], 0x5a827999u, 15);
    RMD_STEP(RMD_F2, dl, el, al, bl, cl, x[5], 0x5a827999u, 9);
    RMD_STEP(RMD_F2, cl, dl, el, al, bl, x[2], 0x5a827999u, 11);
    RMD_STEP(RMD_F2, bl, cl, dl, el, al, x[14], 0x5a827999u, 7);
    RMD_STEP(RMD_F2, al, bl, cl, dl, el, x[11], 0x5a827999u, 13);
    RMD_STEP(RMD_F2, el, al, bl, cl, dl, x[8], 0x5a827999u, 12);
    RMD_STEP(RMD_F3, dl, el, al, bl, cl, x[3], 0x6ed9eba1u, 11);
    RMD_STEP(RMD_F3, cl, dl, el, al, bl, x[10], 0x6ed9eba1u, 13);
    RMD_STEP(RMD_F3, bl, cl, dl, el, al, x[14], 0x6ed9eba1u, 6);
    RMD_STEP(RMD_F3, al, bl, cl, dl, el, x[4], 0x6ed9eba1u, 7);
    RMD_STEP(RMD_F3, el, al, bl, cl, dl, x[9], 0x6ed9eba1u, 14);
    RMD_STEP(RMD_F3, dl, el, al, bl, cl, x[15], 0x6ed9eba1u, 9);
    RMD_STEP(RMD_F3, cl, dl, el, al, bl, x[8], 0x6ed9eba1u, 13);
    RMD_STEP(RMD_F3, bl, cl, dl, el, al, x[1], 0x6ed9eba1u, 15);
    RMD_STEP(RMD_F3, al, bl, cl, dl, el, x[2], 0x6ed9eba1u, 14);
    RMD_STEP(RMD_F3, el, al, bl, cl, dl, x[7], 0x6ed9eba1u, 8);
    RMD_STEP(RMD_F3, dl, el, al, bl, cl, x[0], 0x6ed9eba1u, 13);
    RMD_STEP(RMD_F3, cl, dl, el, al, bl, x[6], 0x6ed9eba1u, 6);
    RMD_STEP(RMD_F3, bl, cl, dl, el, al, x[13], 0x6ed9eba1u, 5);
    RMD_STEP(RMD_F3, al, bl, cl, dl, el, x[11], 0x6ed9eba1u, 12);
    RMD_STEP(RMD_F3, el, al, bl, cl, dl, x[5], 0x6ed9eba1u, 7);
    RMD_STEP(RMD_F3, dl, el, al, bl, cl, x[12], 0x6ed9eba1u, 5);
    RMD_STEP(RMD_F4, cl, dl, el, al, bl, x[1], 0x8f1bbcdcu, 11);
    RMD_STEP(RMD_F4, bl, cl, dl, el, al, x[9], 0x8f1bbcdcu, 12);
    RMD_STEP(RMD_F4, al, bl, cl, dl, el, x[11], 0x8f1bbcdcu, 14);
    RMD_STEP(RMD_F4, el, al, bl, cl, dl, x[10], 0x8f1bbcdcu, 15);
    RMD_STEP(RMD_F4, dl, el, al, bl, cl, x[0], 0x8f1bbcdcu, 14);
    RMD_STEP(RMD_F4, cl, dl, el, al, bl, x[8], 0x8f1bbcdcu, 15);
    RMD_STEP(RMD_F4, bl, cl, dl, el, al, x[12], 0x8f1bbcdcu, 9);
    RMD_STEP(RMD_F4, al, bl, cl, dl, el, x[4], 0x8f1bbcdcu, 8);
    RMD_STEP(RMD_F4, el, al, bl, cl, dl, x[13], 0x8f1bbcdcu, 9);
    RMD_STEP(RMD_F4, dl, el, al, bl, cl, x[3], 0x8f1bbcdcu, 14);
    RMD_STEP(RMD_F4, cl, dl, el, al, bl, x[7], 0x8f1bbcdcu, 5);
    RMD_STEP(RMD_F4, bl, cl, dl, el, al, x[15], 0x8f1bbcdcu, 6);
    RMD_STEP(RMD_F4, al, bl, cl, dl, el, x[14], 0x8f1bbcdcu, 8);
    RMD_STEP(RMD_F4, el, al, bl, cl, dl, x[5], 0x8f1bbcdcu, 6);
    RMD_STEP(RMD_F4, dl, el, al, bl, cl, x[6], 0x8f1bbcdcu, 5);
    RMD_STEP(RMD_F4, cl, dl, el, al, bl, x[2], 0x8f1bbcdcu, 12);
    // Sixteen steps are not a multiple of five, so each group begins with the names one place
    // further on; this fifth group opens with bl in the first position. After all 80 steps the
    // names are back in their starting roles, which the final additions rely on.
    RMD_STEP(RMD_F5, bl, cl, dl, el, al, x[4], 0xa953fd4eu, 9);
    RMD_STEP(RMD_F5, al, bl, cl, dl, el, x[0], 0xa953fd4eu, 15);
    RMD_STEP(RMD_F5, el, al, bl, cl, dl, x[5], 0xa953fd4eu, 5);
    RMD_STEP(RMD_F5, dl, el, al, bl, cl, x[9], 0xa953fd4eu, 11);
    RMD_STEP(RMD_F5, cl, dl, el, al, bl, x[7], 0xa953fd4eu, 6);
    RMD_STEP(RMD_F5, bl, cl, dl, el, al, x[12], 0xa953fd4eu, 8);
    RMD_STEP(RMD_F5, al, bl, cl, dl, el, x[2], 0xa953fd4eu, 13);
    RMD_STEP(RMD_F5, el, al, bl, cl, dl, x[10], 0xa953fd4eu, 12);
    RMD_STEP(RMD_F5, dl, el, al, bl, cl, x[14], 0xa953fd4eu, 5);
    RMD_STEP(RMD_F5, cl, dl, el, al, bl, x[1], 0xa953fd4eu, 12);
    RMD_STEP(RMD_F5, bl, cl, dl, el, al, x[3], 0xa953fd4eu, 13);
    RMD_STEP(RMD_F5, al, bl, cl, dl, el, x[8], 0xa953fd4eu, 14);
    RMD_STEP(RMD_F5, el, al, bl, cl, dl, x[11], 0xa953fd4eu, 11);
    RMD_STEP(RMD_F5, dl, el, al, bl, cl, x[6], 0xa953fd4eu, 8);
    RMD_STEP(RMD_F5, cl, dl, el, al, bl, x[15], 0xa953fd4eu, 5);
    RMD_STEP(RMD_F5, bl, cl, dl, el, al, x[13], 0xa953fd4eu, 6);

    // The right line runs the five functions in reverse, RMD_F5 down to RMD_F1, with its own
    // constants and rotations. Its first word order is 9 * i + 5 modulo 16: i = 0 gives 5, i = 1
    // gives 14, i = 2 gives 23 mod 16 = 7.
    RMD_STEP(RMD_F5, ar, br, cr, dr, er, x[5], 0x50a28be6u, 8);
    RMD_STEP(RMD_F5, er, ar, br, cr, dr, x[14], 0x50a28be6u, 9);
    RMD_STEP(RMD_F5, dr, er, ar, br, cr, x[7], 0x50a28be6u, 9);
    RMD_STEP(RMD_F5, cr, dr, er, ar, br, x[0], 0x50a28be6u, 11);
    RMD_STEP(RMD_F5, br, cr, dr, er, ar, x[9], 0x50a28be6u, 13);
    RMD_STEP(RMD_F5, ar, br, cr, dr, er, x[2], 0x50a28be6u, 15);
    RMD_STEP(RMD_F5, er, ar, br, cr, dr, x[11], 0x50a28be6u, 15);
    RMD_STEP(RMD_F5, dr, er, ar, br, cr, x[4], 0x50a28be6u, 5);
    RMD_STEP(RMD_F5, cr, dr, er, ar, br, x[13], 0x50a28be6u, 7);
    RMD_STEP(RMD_F5, br, cr, dr, er, ar, x[6], 0x50a28be6u, 7);
    RMD_STEP(RMD_F5, ar, br, cr, dr, er, x[15], 0x50a28be6u, 8);
    RMD_STEP(RMD_F5, er, ar, br, cr, dr, x[8], 0x50a28be6u, 11);
    RMD_STEP(RMD_F5, dr, er, ar, br, cr, x[1], 0x50a28be6u, 14);
    RMD_STEP(RMD_F5, cr, dr, er, ar, br, x[10], 0x50a28be6u, 14);
    RMD_STEP(RMD_F5, br, cr, dr, er, ar, x[3], 0x50a28be6u, 12);
    RMD_STEP(RMD_F5, ar, br, cr, dr, er, x[12], 0x50a28be6u, 6);
    // Later right groups use the same permutation as the left line, applied to the right order:
    // entry 5 is 6 and entry 14 is 11, so this group starts with x[6] and x[11].
    RMD_STEP(RMD_F4, er, ar, br, cr, dr, x[6], 0x5c4dd124u, 9);
    RMD_STEP(RMD_F4, dr, er, ar, br, cr, x[11], 0x5c4dd124u, 13);
    RMD_STEP(RMD_F4, cr, dr, er, ar, br, x[3], 0x5c4dd124u, 15);
    RMD_STEP(RMD_F4, br, cr, dr, er, ar, x[7], 0x5c4dd124u, 7);
    RMD_STEP(RMD_F4, ar, br, cr, dr, er, x[0], 0x5c4dd124u, 12);
    RMD_STEP(RMD_F4, er, ar, br, cr, dr, x[13], 0x5c4dd124u, 8);
    RMD_STEP(RMD_F4, dr, er, ar, br, cr, x[5], 0x5c4dd124u, 9);
    RMD_STEP(RMD_F4, cr, dr, er, ar, br, x[10], 0x5c4dd124u, 11);
    RMD_STEP(RMD_F4, br, cr, dr, er, ar, x[14], 0x5c4dd124u, 7);
    RMD_STEP(RMD_F4, ar, br, cr, dr, er, x[15], 0x5c4dd124u, 7);
    RMD_STEP(RMD_F4, er, ar, br, cr, dr, x[8], 0x5c4dd124u, 12);
    RMD_STEP(RMD_F4, dr, er, ar, br, cr, x[12], 0x5c4dd124u, 7);
    RMD_STEP(RMD_F4, cr, dr, er, ar, br, x[4], 0x5c4dd124u, 6);
    RMD_STEP(RMD_F4, br, cr, dr, er, ar, x[9], 0x5c4dd124u, 15);
    RMD_STEP(RMD_F4, ar, br, cr, dr, er, x[1], 0x5c4dd124u, 13);
    RMD_STEP(RMD_F4, er, ar, br, cr, dr, x[2], 0x5c4dd124u, 11);
    RMD_STEP(RMD_F3, dr, er, ar, br, cr, x[15], 0x6d703ef3u, 9);
    RMD_STEP(RMD_F3, cr, dr, er, ar, br, x[5], 0x6d703ef3u, 7);
    RMD_STEP(RMD_F3, br, cr, dr, er, ar, x[1], 0x6d703ef3u, 15);
    RMD_STEP(RMD_F3, ar, br, cr, dr, er, x[3], 0x6d703ef3u, 11);
    RMD_STEP(RMD_F3, er, ar, br, cr, dr, x[7], 0x6d703ef3u, 8);
    RMD_STEP(RMD_F3, dr, er, ar, br, cr, x[14], 0x6d703ef3u, 6);
    RMD_STEP(RMD_F3, cr, dr, er, ar, br, x[6], 0x6d703ef3u, 6);
    RMD_STEP(RMD_F3, br, cr, dr, er, ar, x[9], 0x6d703ef3u, 14);
    RMD_STEP(RMD_F3, ar, br, cr, dr, er, x[11], 0x6d703ef3u, 12);
    RMD_STEP(RMD_F3, er, ar, br, cr, dr, x[8], 0x6d703ef3u, 13);
    RMD_STEP(RMD_F3, dr, er, ar, br, cr, x[12], 0x6d703ef3u, 5);
    RMD_STEP(RMD_F3, cr, dr, er, ar, br, x[2], 0x6d703ef3u, 14);
    RMD_STEP(RMD_F3, br, cr, dr, er, ar, x[10], 0x6d703ef3u, 13);
    RMD_STEP(RMD_F3, ar, br, cr, dr, er, x[0], 0x6d703ef3u, 13);
    RMD_STEP(RMD_F3, er, ar, br, cr, dr, x[4], 0x6d703ef3u, 7);
    RMD_STEP(RMD_F3, dr, er, ar, br, cr, x[13], 0x6d703ef3u, 5);
    RMD_STEP(RMD_F2, cr, dr, er, ar, br, x[8], 0x7a6d76e9u, 15);
    RMD_STEP(RMD_F2, br, cr, dr, er, ar, x[6], 0x7a6d76e9u, 5);
    RMD_STEP(RMD_F2, ar, br, cr, dr, er, x[4], 0x7a6d76e9u, 8);
    RMD_STEP(RMD_F2, er, ar, br, cr, dr, x[1], 0x7a6d76e9u, 11);
    RMD_STEP(RMD_F2, dr, er, ar, br, cr, x[3], 0x7a6d76e9u, 14);
    RMD_STEP(RMD_F2, cr, dr, er, ar, br, x[11], 0x7a6d76e9u, 14);
    RMD_STEP(RMD_F2, br, cr, dr, er, ar, x[15], 0x7a6d76e9u, 6);
    RMD_STEP(RMD_F2, ar, br, cr, dr, er, x[0], 0x7a6d76e9u, 14);
    RMD_STEP(RMD_F2, er, ar, br, cr, dr, x[5], 0x7a6d76e9u, 6);
    RMD_STEP(RMD_F2, dr, er, ar, br, cr, x[12], 0x7a6d76e9u, 9);
    RMD_STEP(RMD_F2, cr, dr, er, ar, br, x[2], 0x7a6d76e9u, 12);
    RMD_STEP(RMD_F2, br, cr, dr, er, ar, x[13], 0x7a6d76e9u, 9);
    RMD_STEP(RMD_F2, ar, br, cr, dr, er, x[9], 0x7a6d76e9u, 12);
    RMD_STEP(RMD_F2, er, ar, br, cr, dr, x[7], 0x7a6d76e9u, 5);
    RMD_STEP(RMD_F2, dr, er, ar, br, cr, x[10], 0x7a6d76e9u, 15);
    RMD_STEP(RMD_F2, cr, dr, er, ar, br, x[14], 0x7a6d76e9u, 8);
    // The last right group adds zero, as the first left group does, and both use the plain XOR
    // function.
    RMD_STEP(RMD_F1, br, cr, dr, er, ar, x[12], 0x00000000u, 8);
    RMD_STEP(RMD_F1, ar, br, cr, dr, er, x[15], 0x00000000u, 5);
    RMD_STEP(RMD_F1, er, ar, br, cr, dr, x[10], 0x00000000u, 12);
    RMD_STEP(RMD_F1, dr, er, ar, br, cr, x[4], 0x00000000u, 9);
    RMD_STEP(RMD_F1, cr, dr, er, ar, br, x[1], 0x00000000u, 12);
    RMD_STEP(RMD_F1, br, cr, dr, er, ar, x[5], 0x00000000u, 5);
    RMD_STEP(RMD_F1, ar, br, cr, dr, er, x[8], 0x00000000u, 14);
    RMD_STEP(RMD_F1, er, ar, br, cr, dr, x[7], 0x00000000u, 6);
    RMD_STEP(RMD_F1, dr, er, ar, br, cr, x[6], 0x00000000u, 8);
    RMD_STEP(RMD_F1, cr, dr, er, ar, br, x[2], 0x00000000u, 13);
    RMD_STEP(RMD_F1, br, cr, dr, er, ar, x[13], 0x00000000u, 6);
    RMD_STEP(RMD_F1, ar, br, cr, dr, er, x[14], 0x00000000u, 5);
    RMD_STEP(RMD_F1, er, ar, br, cr, dr, x[0], 0x00000000u, 15);
    RMD_STEP(RMD_F1, dr, er, ar, br, cr, x[3], 0x00000000u, 13);
    RMD_STEP(RMD_F1, cr, dr, er, ar, br, x[9], 0x00000000u, 11);
    RMD_STEP(RMD_F1, br, cr, dr, er, ar, x[11], 0x00000000u, 11);
    // Each new state word is an old word from the next position plus one register of each line.
    // The sum for state[0] waits in t because state[4] still needs the old state[0]; writing it at
    // once would corrupt the last word. The other assignments run in ascending order so that each
    // reads its neighbour before that one is replaced.
    uint32_t t = state[1] + cl + dr;
    state[1] = state[2] + dl + er;
    state[2] = state[3] + el + ar;
    state[3] = state[4] + al + br;
    state[4] = state[0] + bl + cr;
    state[0] = t;
}

#undef RMD_F1
#undef RMD_F2
#undef RMD_F3
#undef RMD_F4
#undef RMD_F5
#undef RMD_STEP

} // namespace

extern "C" {

int omclm_RMD160_Info(OMCLMHashInfo* info)
{
    if (!info)
        return OMCLM_ERR_NULL_POINTER;
    // Clearing the whole field first leaves no stale bytes after the terminator that strcpy
    // writes.
    std::memset(info->name, 0, sizeof info->name);
    std::strcpy(info->name, "RIPEMD-160");
    info->digestSize = 20;
    info->blockSize = 64;
    return OMCLM_SUCCESS;
}

unsigned omclm_RMD160_ContextSize(void)
{
    return sizeof(OMCLM_RMD160_CTX);
}

// Hands the context to the SHA-1 initializer, which also does the null check and clears buffer and
// counters. Changing the SHA-1 context or its starting words therefore changes this hash too.
int omclm_RMD160_InitContext(OMCLM_RMD160_CTX* ctx)
{
    // RIPEMD-160 starts from the same five words as SHA-1.
    return omclm_SHA1_InitContext(ctx);
}

// May be called repeatedly; the digest depends on the bytes in sequence, not on how they are
// divided among calls. A null data pointer is an error even when len is 0.
int omclm_RMD160_Update(OMCLM_RMD160_CTX* ctx, const char* data, unsigned len)
{
    if (!ctx || !data)
        return OMCLM_ERR_NULL_POINTER;
    if (len == 0)
        return OMCLM_SUCCESS;
    // The callback compresses one full block at a time into ctx->state, while bytes that do not
    // fill a block wait in ctx->buffer for the next Update or for Final.
    clm::absorb<64>(ctx->buffer, ctx->countLow, ctx->countHigh, reinterpret_cast<const unsigned char*>(data), len,
                    [ctx](const unsigned char* block) { rmd160Compress(ctx->state, block); });
    return OMCLM_SUCCESS;
}

// Works directly on the context and leaves it padded and finished, so InitContext has to run
// before the context takes another message.
int omclm_RMD160_Final(OMCLM_RMD160_CTX* ctx, unsigned char* digest)
{
    if (!ctx || !digest)
        return OMCLM_ERR_NULL_POINTER;
    // The counters hold bytes and the padding needs bits. After 70 bytes, countLow % 64 says 6
    // bytes are waiting and bits is 70 * 8 = 560. The shift keeps the length modulo 2 to the 64th.
    uint64_t bits = (uint64_t(ctx->countHigh) << 32 | ctx->countLow) << 3;
    clm::pad<64, 8>(
        ctx->buffer, ctx->countLow % 64, [ctx](const unsigned char* block) { rmd160Compress(ctx->state, block); },
        [bits](unsigned char* p) {
            // Low word first: a length of 560, or 0x230, is stored as 30 02 followed by six zero
            // bytes. SHA-1 stores the same number the other way round.
            clm::storeLe32(p, static_cast<uint32_t>(bits));
            clm::storeLe32(p + 4, static_cast<uint32_t>(bits >> 32));
        });
    // The five state words in order, four bytes each, fill exactly the 20 bytes reported as
    // digestSize; the caller must provide that much room.
    for (int i = 0; i < 5; ++i)
        clm::storeLe32(digest + 4 * i, ctx->state[i]);
    return OMCLM_SUCCESS;
}

} // extern "C"
