#include "sdk/OmVpnLogWriter.h"

#include "common/VELLog.h"
#include "platform/oslog/OsLog.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Pending {
    int level;
    OM::OsLogStamp stamp;
    size_t offset;
    size_t length;
};

} // namespace

struct OmVpnLogWriter::State {
    // Guards the batch being filled and the flags.
    std::mutex mutex;
    // Replaced, never destroyed, in a forked child: the parent's writer
    // thread may have been waiting on the one the child inherited.
    std::condition_variable* wake = new std::condition_variable;
    std::string text;
    std::vector<Pending> pending;
    bool threadStarted = false;
    // The writer thread waits for a first record: the record wakes it.
    bool writerIdle = false;
    // After the exit handler: every record is written as it comes.
    bool direct = false;

    // Held while a batch is taken and written, so batches reach the log in
    // the order they were filled. Taken before `mutex`.
    std::mutex writeMutex;
    std::string writeText;
    std::vector<Pending> writePending;
    std::vector<OM::OsLogEntry> entries;
};

namespace {

OmVpnLogWriter::State* g_state = nullptr;
// Set while this thread writes a batch: a record the log itself makes then
// (a warning about its configuration) waits for the next batch instead of
// writing, which would wait for this very write.
thread_local bool t_writing = false;
// Records this thread made while it wrote: the write goes round once more.
thread_local bool t_addedWhileWriting = false;

void beforeFork()
{
    g_state->writeMutex.lock();
    g_state->mutex.lock();
}

void afterForkInParent()
{
    g_state->mutex.unlock();
    g_state->writeMutex.unlock();
}

void afterForkInChild()
{
    OmVpnLogWriter::State& s = *g_state;
    s.text.clear();
    s.pending.clear();
    s.threadStarted = false;
    s.writerIdle = false;
    s.wake = new std::condition_variable;
    s.mutex.unlock();
    s.writeMutex.unlock();
}

void flushAtExit()
{
    OmVpnLogWriter& writer = OmVpnLogWriter::instance();
    {
        std::lock_guard<std::mutex> lock(g_state->mutex);
        g_state->direct = true;
    }
    writer.flush();
}

} // namespace

OmVpnLogWriter::OmVpnLogWriter() : m_state(new State)
{
    g_state = m_state;
    ::pthread_atfork(&beforeFork, &afterForkInParent, &afterForkInChild);
}

OmVpnLogWriter& OmVpnLogWriter::instance()
{
    // Never destroyed: threads may log while the process exits.
    static OmVpnLogWriter* writer = new OmVpnLogWriter;
    return *writer;
}

void OmVpnLogWriter::add(int level, const char* component, const char* text)
{
    State& s = *m_state;
    std::unique_lock<std::mutex> lock(s.mutex);
    const size_t offset = s.text.size();
    if (component != nullptr)
        s.text.append(component).append(": ");
    s.text.append(text);
    s.pending.push_back({level, OM::OsLog::stampNow(), offset, s.text.size() - offset});
    if (!t_writing && (level <= OM::LogError || s.direct || s.text.size() >= kFullBatchBytes)) {
        lock.unlock();
        flush();
        return;
    }
    if (t_writing) {
        t_addedWhileWriting = true;
        return;
    }
    if (!s.threadStarted) {
        s.threadStarted = true;
        static bool exitHandlerRegistered = false;
        if (!exitHandlerRegistered)
            exitHandlerRegistered = std::atexit(&flushAtExit) == 0;
        std::thread([this] { writerLoop(); }).detach();
    } else if (s.writerIdle || s.text.size() >= kBatchBytes) {
        s.writerIdle = false;
        s.wake->notify_one();
    }
}

void OmVpnLogWriter::writerLoop()
{
    State& s = *m_state;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        // Idle again after every wake that finds nothing: a flush by another
        // thread may have taken the record that woke it, and the next record
        // must wake it again.
        while (s.pending.empty()) {
            s.writerIdle = true;
            s.wake->wait(lock);
        }
        s.writerIdle = false;
        // Records gather for a while; a full batch or another thread's
        // flush ends the wait early.
        s.wake->wait_for(lock, kFlushDelay, [&s] { return s.pending.empty() || s.text.size() >= kBatchBytes; });
        lock.unlock();
        flush();
        lock.lock();
    }
}

void OmVpnLogWriter::flush()
{
    State& s = *m_state;
    std::lock_guard<std::mutex> writing(s.writeMutex);
    do {
        t_addedWhileWriting = false;
        writeBatch();
    } while (t_addedWhileWriting);
}

void OmVpnLogWriter::writeBatch()
{
    State& s = *m_state;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.pending.empty())
            return;
        // The emptied buffers of the last write take the new records, so
        // their memory is reused.
        s.writeText.swap(s.text);
        s.writePending.swap(s.pending);
    }
    s.entries.clear();
    for (const Pending& record : s.writePending)
        s.entries.push_back({VELLog::entryType(static_cast<OM::LogLevel>(record.level)), record.stamp,
                             s.writeText.data() + record.offset, record.length});
    t_writing = true;
    VELLog::write(s.entries.data(), s.entries.size());
    t_writing = false;
    s.writeText.clear();
    s.writePending.clear();
}
