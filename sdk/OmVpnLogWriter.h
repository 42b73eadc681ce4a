// OmVpnLogWriter: the SDK's records on their way to the unified log, gathered
// into batches so that a record costs its copy, not a write() of its own.
//
// What it keeps:
// - Records reach the log whole, in the order they were added, each line
//   with the time and thread of its adding (stamped under the lock, so the
//   times in the file never go back).
// - A fatal or error record is in the file, with every record before it,
//   when add() returns: a process killed right after one still has it.
// - Other records are written by a writer thread at most flushDelay after
//   they were added, or at once when kFullBatchBytes wait; nothing is
//   dropped for lack of room.
// - flush() writes everything added before it. The SDK flushes when it
//   stops, and an exit handler flushes at a clean end of the process; from
//   then on each record is written as it is added.
// - A forked child starts without the parent's pending records (the parent
//   writes them) and starts a writer thread of its own when it logs.
//
// Any thread may add records and flush.
#pragma once

#include <chrono>
#include <cstddef>

class OmVpnLogWriter {
public:
    // How long a record may wait for the writer thread.
    static constexpr std::chrono::milliseconds kFlushDelay{5};
    // A batch this large is handed to the writer thread without waiting for
    // the delay to pass.
    static constexpr size_t kBatchBytes = 64 * 1024;
    // A batch this large is written by the thread that adds to it: the
    // writer thread is behind, and memory stays bounded.
    static constexpr size_t kFullBatchBytes = 1024 * 1024;

    static OmVpnLogWriter& instance();

    // One record, "<component>: <text>" (the text alone without a
    // component), at its level (1 fatal .. 6 trace).
    void add(int level, const char* component, const char* text);
    // Writes every record added before the call; on return they are in the
    // file.
    void flush();

    OmVpnLogWriter(const OmVpnLogWriter&) = delete;
    OmVpnLogWriter& operator=(const OmVpnLogWriter&) = delete;

    struct State; // the batches and the writer's flags, in the source file

private:
    OmVpnLogWriter();
    void writerLoop();
    // Takes the batch and writes it; writeMutex held.
    void writeBatch();
    State* m_state;
};
