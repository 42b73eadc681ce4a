// waitForHelperRecord: an asynchronous command of the helper-tool client as
// a call that blocks its thread at most `limit`.
//
// The engine's scheduler thread stores a certificate or hands over an
// update and must go on when the helper falls silent: the caller gets the
// command's record when it came in time, else a failure record (both flags
// false) and the log line "wait timeout." under the command's name. A record
// that comes later finds the wait over and is dropped ("wait timeout.
// ignore callback"); the cells it would write stay alive for it.
#pragma once

#include "common/Log.h"
#include "helper/protocol/VELHelperToolCommandCompletion.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

template <typename Record>
Record waitForHelperRecord(const char* name, std::chrono::milliseconds limit,
                           const std::function<void(std::function<void(Record&)>)>& send)
{
    struct Holder {
        std::mutex mutex;
        Record record;
    };
    auto completion = std::make_shared<VELHelperToolCommandCompletion>();
    auto holder = std::make_shared<Holder>();
    const std::string function = name;
    send([completion, holder, function](Record& record) {
        std::lock_guard<std::mutex> lock(holder->mutex);
        if (completion->timedOut()) {
            OM::Log(OM::LogWarning, function.c_str()) << "wait timeout. ignore callback";
            return;
        }
        holder->record = record;
        completion->complete();
    });
    if (!completion->wait(limit))
        OM::Log(OM::LogWarning, name) << "wait timeout.";
    std::lock_guard<std::mutex> lock(holder->mutex);
    return holder->record;
}
