/*
 * Turns a settings command answered by callback into a blocking call with a time limit. The
 * caller's thread waits on a condition variable while the reply, on whatever thread it runs,
 * records its result in a shared state under the same mutex.
 */
#include "common/VELHelperSettingsWriter.h"

#include "common/Log.h"

#include <condition_variable>
#include <mutex>

namespace {
// Shared with the reply block, which may outlive the waiting call.
struct Completion {
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    bool timedOut = false;
    bool success = false;
};
} // namespace

VELHelperWriteResult VELHelperSettingsWriter::write(IVELHelperToolSettingsTransport& transport,
                                                    const OM::Preferences::ValueMap& values,
                                                    const std::vector<std::string>& removeKeys,
                                                    std::chrono::milliseconds timeout)
{
    auto completion = std::make_shared<Completion>();
    // The mutex is not held during the send, so a transport may run the reply before writeSettings
    // returns. The reply holds its own shared pointer and touches nothing on the caller's stack.
    const bool sent = transport.writeSettings(values, removeKeys, [completion](bool success) {
        std::lock_guard<std::mutex> lock(completion->mutex);
        if (completion->timedOut) {
            OM::Log(OM::LogWarning, "writeSettings") << "wait timeout. ignore callback";
            return;
        }
        if (completion->done)
            return; // a second answer to one command is not ours to trust
        completion->success = success;
        completion->done = true;
        completion->condition.notify_all();
    });
    if (!sent)
        return VELHelperWriteResult::Unreachable;

    // If the reply has already run, done is set and the wait ends at once; the predicate also
    // filters spurious wake-ups.
    std::unique_lock<std::mutex> lock(completion->mutex);
    // condition_variable::wait_for measures on the steady clock.
    if (!completion->condition.wait_for(lock, timeout, [&] { return completion->done; })) {
        // Set with the mutex held again after the wait, so a reply either arrives before the
        // decision and counts, or finds this flag and is dropped.
        completion->timedOut = true;
        return VELHelperWriteResult::TimedOut;
    }
    if (!completion->success) {
        OM::Log(OM::LogWarning, "writeSettings") << "failed";
        return VELHelperWriteResult::Failed;
    }
    return VELHelperWriteResult::Success;
}
