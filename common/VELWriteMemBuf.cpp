/*
 * Lays the put area of std::streambuf over a vector: the stream writes into it directly, and
 * overflow enlarges the vector once it is full.
 */
#include "common/VELWriteMemBuf.h"

// A step of 0 becomes 1, since overflow needs room for at least one more byte.
VELWriteMemBuf::VELWriteMemBuf(size_t initialSize, size_t growStep)
    : m_buffer(initialSize, 0), m_growStep(growStep == 0 ? 1 : growStep)
{
    resetPutArea(0);
}

void VELWriteMemBuf::resetPutArea(size_t offset)
{
    char* begin = reinterpret_cast<char*>(m_buffer.data());
    setp(begin, begin + m_buffer.size());
    // pbump takes an int; step in chunks so large offsets are safe.
    while (offset > 0) {
        const int step = offset > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(offset);
        pbump(step);
        offset -= static_cast<size_t>(step);
    }
}

VELWriteMemBuf::int_type VELWriteMemBuf::overflow(int_type ch)
{
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return traits_type::not_eof(ch);
    // Saved first, because resize may move the bytes and leave pptr and pbase dangling.
    const size_t offset = static_cast<size_t>(pptr() - pbase());
    try {
        m_buffer.resize(m_buffer.size() + m_growStep, 0);
    } catch (...) {
        return traits_type::eof();
    }
    resetPutArea(offset);
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    // The cast through unsigned char makes a byte 0xff return 255, not the eof value -1.
    return static_cast<int_type>(static_cast<unsigned char>(traits_type::to_char_type(ch)));
}

std::vector<uint8_t> VELWriteMemBuf::written() const
{
    const size_t used = static_cast<size_t>(pptr() - pbase());
    return std::vector<uint8_t>(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(used));
}
