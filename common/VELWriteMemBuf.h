// VELWriteMemBuf: a stream buffer that writes into a byte vector which grows
// in fixed steps, so binary records can be built with a std::ostream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <vector>

class VELWriteMemBuf : public std::streambuf {
public:
    // The vector starts with `initialSize` zero bytes, all of them put area.
    VELWriteMemBuf(size_t initialSize, size_t growStep);

    // The bytes written so far (the vector up to the put position).
    std::vector<uint8_t> written() const;
    // The whole vector, including the unused zero bytes behind the data.
    const std::vector<uint8_t>& buffer() const { return m_buffer; }

protected:
    int_type overflow(int_type ch) override;

private:
    void resetPutArea(size_t offset);

    std::vector<uint8_t> m_buffer;
    size_t m_growStep;
};
