// UserSegment: a one-byte System V shared-memory segment of the current
// user's, found through a record file (in the user's private runtime folder)
// that holds its id. It carries a per-user lock: whoever made the live
// segment holds it; others may attach to it and write its byte.
//
// A segment named by a key (ftok gives 16 bits of a file's inode) can be
// made first by any local user, with any mode, and one open to all attaches
// like the user's own. This segment has no key: it is made private and its
// id written where only the user can write. And it counts only when its
// creator and owner are the current user, since a recorded id may name
// another user's segment once this user's is gone: anything else is ignored
// and a new segment made, so no other user can hold this user's lock nor
// read or write its byte.
//
// A new segment is marked for removal at once (Linux still lets processes
// attach to it by id), so the system removes it when the last process
// attached to it ends, however that ends: a crashed holder leaves nothing.
#pragma once

#include <string>

namespace OM {

class UserSegment {
public:
    enum class Result {
        Created, // this object made the user's segment and is attached to it
        Exists,  // a live segment of the user's is recorded: another holder
        Failed,  // no segment could be made or recorded (logged)
    };

    // `recordFile`: a file in a folder only the current user can change.
    explicit UserSegment(std::string recordFile);
    // Detaches.
    ~UserSegment();
    UserSegment(const UserSegment&) = delete;
    UserSegment& operator=(const UserSegment&) = delete;

    // Makes the user's segment and records it, unless a live one of the
    // user's is recorded already. Two callers at once do not both make one.
    Result create();
    // Attaches to the recorded live segment of the user's; false when there
    // is none (or it ended meanwhile).
    bool attach();
    void detach();
    bool attached() const { return m_byte != nullptr; }
    // Whether the last create() removed a segment of the user's that nobody
    // was attached to (made by a process that ended before it could mark
    // it) before it made a new one.
    bool clearedStale() const { return m_clearedStale; }
    // The segment's byte while attached, else null.
    volatile unsigned char* byte() const { return m_byte; }

private:
    std::string m_recordFile;
    volatile unsigned char* m_byte = nullptr;
    bool m_clearedStale = false;
};

} // namespace OM
