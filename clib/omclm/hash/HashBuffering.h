// The block buffering and padding that every hash of the module shares:
// whole blocks are compressed straight from the caller's data, only the
// partial blocks at either end go through the context's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace clm {

inline uint32_t loadBe32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline uint32_t loadLe32(const unsigned char* p)
{
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
}

inline uint64_t loadBe64(const unsigned char* p)
{
    return uint64_t(loadBe32(p)) << 32 | loadBe32(p + 4);
}

inline void storeBe32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

inline void storeLe32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline void storeBe64(unsigned char* p, uint64_t v)
{
    storeBe32(p, static_cast<uint32_t>(v >> 32));
    storeBe32(p + 4, static_cast<uint32_t>(v));
}

inline uint32_t rotl32(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// Appends len bytes to a hash whose byte count is (countHigh, countLow);
// compress(blocks, count) absorbs `count` whole consecutive blocks. The
// block size divides 2^bits of the count word, so the position in the
// buffer is the low word modulo the block size.
template <size_t Block, class Word, class CompressBlocks>
void absorbBlocks(unsigned char* buffer, Word& countLow, Word& countHigh, const unsigned char* data, unsigned len,
                  CompressBlocks compress)
{
    size_t position = static_cast<size_t>(countLow % Block);
    if (position + len < Block) {
        std::memcpy(buffer + position, data, len);
    } else {
        size_t rest = len;
        if (position != 0) {
            size_t fill = Block - position;
            std::memcpy(buffer + position, data, fill);
            compress(buffer, size_t(1));
            data += fill;
            rest -= fill;
        }
        const size_t whole = rest / Block;
        if (whole > 0) {
            compress(data, whole);
            data += whole * Block;
            rest -= whole * Block;
        }
        std::memcpy(buffer, data, rest);
    }
    Word before = countLow;
    countLow += len;
    if (countLow < before)
        ++countHigh;
}

// absorbBlocks with a compression of one block at a time.
template <size_t Block, class Word, class Compress>
void absorb(unsigned char* buffer, Word& countLow, Word& countHigh, const unsigned char* data, unsigned len,
            Compress compress)
{
    absorbBlocks<Block>(buffer, countLow, countHigh, data, len, [&compress](const unsigned char* blocks, size_t count) {
        for (size_t i = 0; i < count; ++i)
            compress(blocks + i * Block);
    });
}

// Pads the buffered tail: 0x80, zeros, and the bit length that writeLength
// stores into the last LengthBytes bytes; an extra block when the 0x80 lands
// past Block - LengthBytes - 1.
template <size_t Block, size_t LengthBytes, class Compress, class WriteLength>
void pad(unsigned char* buffer, size_t position, Compress compress, WriteLength writeLength)
{
    buffer[position++] = 0x80;
    if (position > Block - LengthBytes) {
        std::memset(buffer + position, 0, Block - position);
        compress(buffer);
        position = 0;
    }
    std::memset(buffer + position, 0, Block - LengthBytes - position);
    writeLength(buffer + Block - LengthBytes);
    compress(buffer);
}

} // namespace clm
