#include "platform/usersegment/UserSegment.h"

#include "common/Log.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace OM {

namespace {

// Another start reads or writes the record for a few system calls; a
// record locked longer than this belongs to a process that hangs.
constexpr std::chrono::seconds kRecordWait{5};

// Closes the record (which lets go of its lock) when the step ends.
class Record {
public:
    explicit Record(const std::string& path)
    {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat info {};
        if (m_fd < 0 || ::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            OM::Log(OM::LogError, "UserSegment") << "Cannot use the segment record " << path << ": "
                                                 << (m_fd < 0 ? std::strerror(errno) : "no file of this user's");
            close();
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + kRecordWait;
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
                OM::Log(OM::LogError, "UserSegment") << "Cannot lock the segment record " << path << ": "
                                                     << std::strerror(errno);
                close();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~Record() { close(); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    bool ok() const { return m_fd >= 0; }

    // The id recorded, -1 when there is none.
    int id() const
    {
        char text[32] = {};
        const ssize_t got = ::pread(m_fd, text, sizeof text - 1, 0);
        if (got <= 0)
            return -1;
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(text, &end, 10);
        if (errno != 0 || end == text || value < 0 || value > 0x7fffffffL)
            return -1;
        return static_cast<int>(value);
    }

    bool record(int id) const
    {
        const std::string text = std::to_string(id) + "\n";
        return ::ftruncate(m_fd, 0) == 0
               && ::pwrite(m_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    }

private:
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
};

enum class Seen {
    None,  // nothing there, or nothing of this user's
    Live,  // this user's, some process attached
    Stale, // this user's, nobody attached (made but never marked for removal)
};

Seen inspect(int id)
{
    struct shmid_ds info {};
    if (id < 0 || ::shmctl(id, IPC_STAT, &info) != 0)
        return Seen::None;
    const uid_t me = ::geteuid();
    if (info.shm_perm.cuid != me || info.shm_perm.uid != me || info.shm_segsz < 1) {
        OM::Log(OM::LogWarning, "UserSegment") << "The recorded segment is not this user's, ignored";
        return Seen::None;
    }
    return info.shm_nattch > 0 ? Seen::Live : Seen::Stale;
}

} // namespace

UserSegment::UserSegment(std::string recordFile) : m_recordFile(std::move(recordFile)) {}

UserSegment::~UserSegment()
{
    detach();
}

void UserSegment::detach()
{
    if (m_byte)
        ::shmdt(const_cast<unsigned char*>(m_byte));
    m_byte = nullptr;
}

UserSegment::Result UserSegment::create()
{
    detach();
    m_clearedStale = false;
    const Record record(m_recordFile);
    if (!record.ok())
        return Result::Failed;
    const int recorded = record.id();
    switch (inspect(recorded)) {
    case Seen::Live:
        return Result::Exists;
    case Seen::Stale:
        ::shmctl(recorded, IPC_RMID, nullptr);
        m_clearedStale = true;
        break;
    case Seen::None:
        break;
    }
    const int id = ::shmget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    void* at = id >= 0 ? ::shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
    if (at == reinterpret_cast<void*>(-1)) {
        OM::Log(OM::LogError, "UserSegment") << "Cannot make a segment: " << std::strerror(errno);
        if (id >= 0)
            ::shmctl(id, IPC_RMID, nullptr);
        return Result::Failed;
    }
    // From now on it lives exactly as long as someone is attached.
    ::shmctl(id, IPC_RMID, nullptr);
    if (!record.record(id)) {
        OM::Log(OM::LogError, "UserSegment") << "Cannot record the segment in " << m_recordFile << ": "
                                             << std::strerror(errno);
        ::shmdt(at);
        return Result::Failed;
    }
    m_byte = static_cast<volatile unsigned char*>(at);
    return Result::Created;
}

bool UserSegment::attach()
{
    detach();
    const Record record(m_recordFile);
    if (!record.ok())
        return false;
    const int id = record.id();
    if (inspect(id) != Seen::Live)
        return false;
    void* at = ::shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1))
        return false;
    // Judged again now that it cannot go away: the id still names what was
    // looked at, never another user's segment made meanwhile.
    if (inspect(id) != Seen::Live) {
        ::shmdt(at);
        return false;
    }
    m_byte = static_cast<volatile unsigned char*>(at);
    return true;
}

} // namespace OM
