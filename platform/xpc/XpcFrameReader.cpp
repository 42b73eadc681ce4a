#include "platform/xpc/XpcFrameReader.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdlib>
#include <cstring>

#include "platform/xpc/XpcFrameCodec.h"

namespace OM {
namespace Xpc {

namespace {

// What one read asks for when no frame length is known yet, and what the
// storage may keep between frames.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kLargeBlock = 1024 * 1024;

std::atomic<size_t> gHeld{0};

}  // namespace

FrameReader::~FrameReader()
{
    std::free(data_);
}

uint8_t* FrameReader::prepare(size_t& room)
{
    if (begin_ == end_)
        begin_ = end_ = 0;
    const size_t have = end_ - begin_;
    size_t want = kChunk;
    if (have >= FrameCodec::kHeaderSize) {
        const size_t length = FrameCodec::readHeader(data_ + begin_);
        // An announced frame above the limit is refused by next(); until
        // then nothing is reserved for it.
        if (length <= FrameCodec::kMaxFrameSize) {
            const size_t frameEnd = FrameCodec::kHeaderSize + length;
            if (frameEnd > have)
                want = std::max(want, frameEnd - have);
        }
    }
    if (capacity_ - end_ < want) {
        if (begin_ > 0) {
            std::memmove(data_, data_ + begin_, have);
            begin_ = 0;
            end_ = have;
        }
        if (capacity_ - end_ < want) {
            const size_t capacity = end_ + want;
            // A process starts keeping large blocks for reuse with the first
            // large frame it receives; one that never exchanges any keeps
            // the allocator's own, thriftier policy.
            if (capacity >= kLargeBlock)
                keepLargeBlocksForReuse();
            auto* grown = static_cast<uint8_t*>(std::realloc(data_, capacity));
            if (!grown) {
                room = 0;
                return nullptr;
            }
            data_ = grown;
            capacity_ = capacity;
        }
    }
    room = capacity_ - end_;
    return data_ + end_;
}

void FrameReader::commit(size_t n)
{
    end_ = std::min(capacity_, end_ + n);
}

void FrameReader::append(const uint8_t* data, size_t size)
{
    while (size > 0) {
        size_t room = 0;
        uint8_t* at = prepare(room);
        if (!at)
            return;
        const size_t n = std::min(room, size);
        std::memcpy(at, data, n);
        commit(n);
        data += n;
        size -= n;
    }
}

FrameReader::Status FrameReader::next(const uint8_t*& data, size_t& size)
{
    const size_t avail = end_ - begin_;
    if (avail < FrameCodec::kHeaderSize)
        return Status::NeedMore;
    const uint32_t length = FrameCodec::readHeader(data_ + begin_);
    if (length > FrameCodec::kMaxFrameSize)
        return Status::TooLarge;
    if (avail - FrameCodec::kHeaderSize < length)
        return Status::NeedMore;
    data = data_ + begin_ + FrameCodec::kHeaderSize;
    size = length;
    begin_ += FrameCodec::kHeaderSize + length;
    return Status::Frame;
}

FrameReader::Status FrameReader::next(std::vector<uint8_t>& payload)
{
    const uint8_t* data = nullptr;
    size_t size = 0;
    const Status status = next(data, size);
    if (status == Status::Frame)
        payload.assign(data, data + size);
    return status;
}

bool FrameReader::shrink()
{
    if (begin_ != end_ || capacity_ <= kChunk)
        return false;
    std::free(data_);
    data_ = nullptr;
    capacity_ = begin_ = end_ = 0;
    return true;
}

void FrameReader::clear()
{
    std::free(data_);
    data_ = nullptr;
    capacity_ = begin_ = end_ = 0;
}

bool FrameBudget::hold(size_t& held, size_t now)
{
    if (now <= held) {
        gHeld.fetch_sub(held - now);
        held = now;
        return true;  // a share that does not grow is never the one to blame
    }
    const size_t total = gHeld.fetch_add(now - held) + (now - held);
    held = now;
    return total <= kDefaultLimit;
}

size_t FrameBudget::total()
{
    return gHeld.load();
}

void returnFreedMemory()
{
    ::malloc_trim(0);
}

void keepLargeBlocksForReuse()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Blocks of their own mapping (glibc's default above a threshold
        // that moves with the blocks freed) go back to the system when
        // freed, and every page of the next one faults in anew: for a
        // frame of megabytes that costs more than the copy. Heap blocks are
        // reused. A heap hands back its free top once that grows past one
        // frame's worth, so the space of the frame being exchanged is kept
        // while more is given back: the reader frees its frame storage
        // when its peer has been quiet (and returnFreedMemory() then hands
        // back what else is free).
        ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(FrameCodec::kMaxFrameSize + 1024 * 1024));
    });
}

}  // namespace Xpc
}  // namespace OM
