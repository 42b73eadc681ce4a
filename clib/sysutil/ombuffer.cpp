// The byte cursor over memory or a whole file. Every access is checked
// against the data's length, since the bytes come from files and texts the
// manifest code parses.
#include "om/omsysutil.h"

#include <climits>
#include <cstring>
#include <new>

namespace OMsysutil {

namespace {

// Expect's modes: when the position moves past the compared bytes.
bool moves(int mode, int result)
{
    // Mode 1, like other unlisted values, leaves the position where it was, so the comparison is a
    // mere peek.
    switch (mode) {
    case 0: return true;
    case 2: return result != KORA2_SUCCESS;
    case 3: return result == KORA2_SUCCESS;
    default: return false;
    }
}

} // namespace

OmBufferInt::~OmBufferInt()
{
    // The buffer owns its bytes and frees them as an array, so what Wrap is given must come from
    // new unsigned char[].
    delete[] data;
    data = nullptr;
    length = 0;
    position = 0;
}

int OmBufferInt::Wrap(unsigned char* bytes, int count)
{
    // A buffer is filled once; replacing the pointer here would leak the bytes it already owns.
    if (data)
        return KORA2_ERR_INVALID_DATA;
    data = bytes;
    length = count;
    position = 0;
    return KORA2_SUCCESS;
}

int OmBufferInt::WrapFile(const wchar_t* path)
{
    return WrapFileLimitSize(path, kOmBufferDefaultLimit);
}

int OmBufferInt::WrapFileLimitSize(const wchar_t* path, size_t limit)
{
    if (data)
        return KORA2_ERR_INVALID_DATA;
    struct stat status;
    if (!path || om_stat(path, &status) != 0)
        return KORA2_ERR_INVALID_DATA;
    // A negative st_size becomes a huge unsigned number here and is refused by the size checks
    // below.
    const auto size = static_cast<unsigned long long>(status.st_size);
    // The length is a signed 32-bit number: a file beyond it cannot be held
    // whatever the limit says.
    if (static_cast<long long>(limit) < 0 || size > limit || size > static_cast<unsigned long long>(INT_MAX))
        return KORA2_ERR_MEM_ALLOC;
    FILE* file = om_open(path, 2);
    if (!file)
        return KORA2_ERR_FILE_OPEN;
    length = 0;
    position = 0;
    data = nullptr;
    // An empty file still gets one byte, because a null data pointer means that nothing is wrapped
    // and makes Expect and Seek fail.
    auto* bytes = new (std::nothrow) unsigned char[size ? size : 1];
    if (!bytes) {
        om_close(file);
        return KORA2_ERR_MEM_ALLOC;
    }
    // A file that shrank since om_stat gives a short read and is refused; one that grew is cut at
    // the size first seen.
    if (om_read(file, bytes, size) != size) {
        om_close(file);
        delete[] bytes;
        return KORA2_ERR_FILE_OPEN;
    }
    om_close(file);
    // The bytes are handed over only after a complete read, so a failure leaves the buffer
    // unfilled.
    data = bytes;
    length = static_cast<int32_t>(size);
    return KORA2_SUCCESS;
}

int OmBufferInt::Expect(const char* text, int count, int mode)
{
    if (!data || !text)
        return KORA2_ERR_INVALID_PARAM;
    if (count == -1)
        count = static_cast<int>(std::strlen(text));
    // Other negative lengths would compare before the position.
    if (count < 0)
        return KORA2_ERR_INVALID_PARAM;
    int result = KORA2_SUCCESS;
    // The sum is taken in 64 bits, since a position and a count near INT_MAX would overflow an
    // int.
    long long end = static_cast<long long>(position) + count;
    // Running past the end and finding different bytes have separate codes. With length 10,
    // position 8 and count 4, end is 12, so the result is KORA2_ERR_FILE_OPEN and modes 0 and 2
    // move the position to 10.
    if (position < 0 || end > length) {
        result = KORA2_ERR_FILE_OPEN;
        end = length;
    } else if (std::memcmp(data + position, text, static_cast<size_t>(count)) != 0) {
        result = KORA2_ERR_INVALID_DATA;
    }
    if (moves(mode, result))
        position = static_cast<int32_t>(end);
    return result;
}

int OmBufferInt::Seek(int offset, int origin)
{
    if (!data)
        return -1;
    // Origin 1 counts from the start, 2 backwards from the end, and other values from the current
    // position. With length 10, Seek(3, 2) goes to 7.
    long long target;
    if (origin == 1)
        target = offset;
    else if (origin == 2)
        target = static_cast<long long>(length) - offset;
    else
        target = static_cast<long long>(position) + offset;
    // The position just behind the last byte is allowed; there Char and Read return -1.
    if (target < 0 || target > length)
        return -1;
    position = static_cast<int32_t>(target);
    return 0;
}

int OmBufferInt::Char(bool advance)
{
    if (!data || position < 0 || position >= length)
        return -1;
    // The byte is unsigned, so the result is 0 to 255 and cannot be mistaken for the -1 above.
    const int byte = data[position];
    if (advance)
        ++position;
    return byte;
}

int OmBufferInt::Read(void* buffer, size_t count, bool advance)
{
    if (!data || !buffer || position < 0 || position >= length)
        return -1;
    // Asking for more than is left shortens the read: 8 bytes wanted at position 6 of 10 copies 4
    // and returns 4.
    const size_t remaining = static_cast<size_t>(length - position);
    const size_t copied = count < remaining ? count : remaining;
    std::memcpy(buffer, data + position, copied);
    if (advance)
        position += static_cast<int32_t>(copied);
    return static_cast<int>(copied);
}

OmBuffer* om_buffer_wrap(unsigned char* bytes, int length)
{
    auto* buffer = new OmBufferInt;
    if (buffer->Wrap(bytes, length) != KORA2_SUCCESS) {
        delete buffer;
        return nullptr;
    }
    return buffer;
}

OmBuffer* om_buffer_wrap_file(const wchar_t* path, int* error)
{
    return om_buffer_wrap_file_limit_size(path, kOmBufferDefaultLimit, error);
}

OmBuffer* om_buffer_wrap_file_limit_size(const wchar_t* path, size_t limit, int* error)
{
    auto* buffer = new OmBufferInt;
    const int result = buffer->WrapFileLimitSize(path, limit);
    if (error)
        *error = result;
    if (result != KORA2_SUCCESS) {
        delete buffer;
        return nullptr;
    }
    return buffer;
}

int om_buffer_free(OmBuffer* buffer)
{
    delete buffer;
    return 0;
}

} // namespace OMsysutil
