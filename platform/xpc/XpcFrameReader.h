// FrameReader: cuts a connection's byte stream into frame payloads.
//
// Bytes are received straight into the reader's storage (prepare/commit);
// once a frame's header is in, the storage offered reaches to the end of
// that frame, so a large frame arrives in a few reads and is never copied
// before it is decoded. Storage only grows as far as the frame being read
// (never to a doubled size), and shrink() gives back what a large frame
// left behind.
//
// FrameBudget is the process-wide allowance for bytes held in frames that
// have not arrived whole, summed over every connection: a peer that pushes
// the sum over it is closed, so a few peers each holding most of a large
// frame cannot take the process's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace OM {
namespace Xpc {

class FrameReader {
public:
    enum class Status { NeedMore, Frame, TooLarge };

    FrameReader() = default;
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Room for the next bytes: returns where to write and sets room (>= 1).
    // Null when no memory could be had.
    uint8_t* prepare(size_t& room);
    // The first n bytes of the room hold data now.
    void commit(size_t n);
    // Copies bytes in.
    void append(const uint8_t* data, size_t size);

    // Takes the next whole payload out of the buffer when there is one: a
    // copy, or a view that stays valid until the next prepare() or append().
    Status next(std::vector<uint8_t>& payload);
    Status next(const uint8_t*& data, size_t& size);

    // Bytes received and not yet handed out as a payload.
    size_t buffered() const { return end_ - begin_; }
    // With nothing buffered, frees storage above the size of a usual read;
    // true when it freed some.
    bool shrink();
    // Bytes of storage held now.
    size_t reserved() const { return capacity_; }
    // Drops everything, buffered bytes included, and frees the storage.
    void clear();

private:
    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
    size_t begin_ = 0;  // first byte not handed out
    size_t end_ = 0;    // one past the last byte received
};

class FrameBudget {
public:
    static constexpr size_t kDefaultLimit = 64u * 1024u * 1024u;

    // Moves one connection's share from `held` to `now`. False when the
    // share grew and the process's sum is then above the limit (the share
    // is taken all the same; the caller closes the connection and releases
    // it). A share that stays or shrinks always passes.
    static bool hold(size_t& held, size_t now);
    static size_t total();
};

// Hands memory that freed large buffers leave in the allocator back to the
// system, so one large frame does not keep the process big for good.
void returnFreedMemory();
// Makes the allocator serve blocks up to a frame's size from its heaps and
// keep what is freed there until returnFreedMemory() (once per process;
// a reader asks when the first large frame arrives): a connection that keeps
// exchanging large frames reuses the same memory instead of faulting fresh
// pages in for each.
void keepLargeBlocksForReuse();

}  // namespace Xpc
}  // namespace OM
