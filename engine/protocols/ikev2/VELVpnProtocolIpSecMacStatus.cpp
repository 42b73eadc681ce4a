// VELVpnProtocolIpSecMac: the statuses the IKE agent reports, from the
// notification on the client's thread to the action on the scheduler thread.
#include "engine/protocols/ikev2/VELVpnProtocolIpSecMac.h"

#include "common/FuncTask.h"
#include "common/Log.h"
#include "common/TaskScheduler.h"
#include "engine/protocols/IVELServiceStateControl.h"
#include "engine/protocols/IVELServiceStateProvider.h"
#include "engine/protocols/ikev2/VELIpSecStatusActions.h"
#include "engine/protocols/ikev2/VELVpnProtocolIpSecMacPrivate.h"
#include "personalvpn/VELPersonalVpnProtocols.h"

#include <ctime>
#include <cstdio>

using OM::Xpc::Value;
using OM::Xpc::ValueKind;

namespace {

// Null means either a missing key or a value of another kind, so callers treat both alike and keep
// their default. The pointer refers into the map itself and is valid only while that map lives
// unchanged.
const Value* findValue(const VELPersonalVpnRequestor::StatusMap& status, const char* key, ValueKind kind)
{
    const auto it = status.find(key);
    return it != status.end() && it->second.kind() == kind ? &it->second : nullptr;
}

const char* yesNo(bool value)
{
    return value ? "yes" : "no";
}

} // namespace

// Each field is read independently, so one bad entry does not spoil the others. A missing or
// mistyped number becomes 0, which updateProtocolStatus cannot tell from a reported status 0. A
// missing date stays empty instead of becoming 0, so handleStatus can tell an undated status from
// an old one.
VELIpSecStatusNote VELIpSecStatusNote::fromMap(const VELPersonalVpnRequestor::StatusMap& status)
{
    VELIpSecStatusNote note;
    if (const Value* v = findValue(status, VELPvpnKeys::kStatusName, ValueKind::String))
        note.name = v->asString();
    if (const Value* v = findValue(status, VELPvpnKeys::kStatusNumber, ValueKind::Int))
        note.number = static_cast<int32_t>(v->asInt());
    if (const Value* v = findValue(status, VELPvpnKeys::kIsOnDemandEnabled, ValueKind::Bool))
        note.onDemand = v->asBool();
    if (const Value* v = findValue(status, VELPvpnKeys::kDate, ValueKind::Int))
        note.date = v->asInt();
    // Used for the log lines here; which status is newer is decided by the date alone.
    if (const Value* v = findValue(status, VELPvpnKeys::kSequenceNumber, ValueKind::Int))
        note.sequence = static_cast<uint64_t>(v->asInt());
    return note;
}

std::string formatIpSecStatusDate(const std::optional<int64_t>& micros)
{
    if (!micros)
        return std::string();
    int64_t seconds = *micros / 1'000'000;
    int64_t fraction = *micros % 1'000'000;
    // Division truncates toward zero, so times before 1970 give a negative remainder, which would
    // print as a signed fraction. Borrowing one second fixes that: -1 gives seconds 0 and fraction
    // -1, which become -1 and 999999, the last microsecond before the epoch.
    if (fraction < 0) {
        fraction += 1'000'000;
        --seconds;
    }
    const time_t t = static_cast<time_t>(seconds);
    struct tm fields {};
    if (localtime_r(&t, &fields) == nullptr)
        return std::string();
    char text[96];
    // tm_year counts from 1900 and tm_mon from 0, hence the two offsets: 124 and 0 print as
    // 2024-01. The fraction is padded to six digits, so 42 microseconds shows as .000042.
    std::snprintf(text, sizeof text, "%d-%02d-%02d %d:%02d:%02d.%06lld", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec, static_cast<long long>(fraction));
    return text;
}

// The weak pointer lets a notification that arrives after the record is gone end quietly; once
// locked, it keeps the record alive for the whole call. The status is recorded before it is
// posted, so handleStatus finds at least this note's date to compare with. The two locks are taken
// one after the other, never nested.
void VELVpnProtocolIpSecMacPrivate::onStatus(const std::weak_ptr<VELVpnProtocolIpSecMacPrivate>& weak,
                                             const VELPersonalVpnRequestor::StatusMap& status)
{
    const std::shared_ptr<VELVpnProtocolIpSecMacPrivate> self = weak.lock();
    if (!self)
        return;
    const VELIpSecStatusNote note = VELIpSecStatusNote::fromMap(status);
    OM::Log(OM::LogInfo, "initialize_block_invoke")
        << "VELPvpn Notification received. Connection Status:" << note.name
        << ", isOnDemandEnabled:" << (note.onDemand ? "Yes" : "No") << ", sequenceNumber:"
        << static_cast<unsigned long long>(note.sequence) << ", stateDate:" << formatIpSecStatusDate(note.date);
    {
        std::lock_guard<std::mutex> queue(self->mIpcQueue);
        // The newest status wins: one that was sent earlier but arrives late
        // must not replace it, or its late handling would look current.
        const bool older = note.date && self->mLastStatusDate && *note.date < *self->mLastStatusDate;
        // Only a strictly earlier date is turned away. With 2000 recorded, a status dated 1500
        // leaves number and date as they are, while another dated 2000 replaces them. The older
        // one is still posted below, and handleStatus drops it by the same comparison.
        if (!older) {
            self->mStatusNumber = note.number;
            self->mLastStatusDate = note.date;
        }
        self->mStatusKnown = true;
    }
    std::lock_guard<std::mutex> owner(self->mOwnerLock);
    if (self->mOwner)
        self->mOwner->postStatus(note);
}

// The date only moves forward, and handleStatus ignores notifications dated at or before it. With
// 100 stored, an answer dated 90 changes nothing and one dated 120 moves it to 120; a notification
// dated 120 is then ignored and one dated 121 passes this check. An absent answer, or one without
// an integer date, leaves the stored date alone.
void VELVpnProtocolIpSecMacPrivate::updateLastSyncEvent(const std::optional<VELPersonalVpnRequestor::StatusMap>& status)
{
    if (!status)
        return;
    const auto date = status->find(VELPvpnKeys::kDate);
    if (date == status->end() || date->second.kind() != ValueKind::Int)
        return;
    const int64_t value = date->second.asInt();
    std::lock_guard<std::mutex> queue(mIpcQueue);
    if (!mLastSyncDate) {
        OM::Log(OM::LogInfo, "updateLastSyncEvent_block_invoke") << "VELPvpn First sync date updated";
        mLastSyncDate = value;
    } else if (value > *mLastSyncDate) {
        OM::Log(OM::LogInfo, "updateLastSyncEvent_block_invoke") << "VELPvpn sync date updated";
        mLastSyncDate = value;
    }
}

// onStatus holds the same lock while it posts, so this waits for a post in progress, and after it
// returns no new one can start. The mutex is not recursive: calling this from within postStatus
// would deadlock.
void VELVpnProtocolIpSecMacPrivate::detachOwner()
{
    std::lock_guard<std::mutex> owner(mOwnerLock);
    mOwner = nullptr;
}

// The task captures the note by value because the caller's copy is gone by the time it runs.
// Without a scheduler the note is dropped, though its status stays in the private record.
void VELVpnProtocolIpSecMac::postStatus(const VELIpSecStatusNote& note)
{
    // Called with the private record's owner lock held: the object cannot go
    // away before the task is queued, and its destructor cancels the task.
    if (const auto scheduler = mStateControl->scheduler())
        scheduler->postTask(std::make_unique<VEL::FuncTask>([this, note] { handleStatus(note); }, this), 0);
}

void VELVpnProtocolIpSecMac::handleStatus(const VELIpSecStatusNote& note)
{
    std::optional<int64_t> lastSync;
    std::optional<int64_t> lastStatus;
    {
        // The dates are copied and the lock released before anything else is called.
        // updateLastSyncEvent takes the same non-recursive mutex, so an action below that reached
        // it with the lock held would deadlock.
        std::lock_guard<std::mutex> queue(d->mIpcQueue);
        lastSync = d->mLastSyncDate;
        lastStatus = d->mLastStatusDate;
    }
    // The comparison must stay strict, because onStatus has normally recorded this note's own date
    // already and "not later" would discard the newest status too. If notes dated 100 and 200 are
    // both queued, the first meets 200 and is dropped, and the second meets its own date and goes
    // on.
    if (note.date && lastStatus && *note.date < *lastStatus) {
        OM::Log(OM::LogInfo, "operator()")
            << "VELPvpn Ignored Old Async Notification. Async not latest. Connection Status:" << note.name
            << ", sequenceNumber:" << static_cast<unsigned long long>(note.sequence);
        return;
    }
    // A synchronous answer already told us this state (or a newer one); a
    // status without a date cannot be placed after it.
    if (lastSync && (!note.date || *note.date <= *lastSync)) {
        OM::Log(OM::LogInfo, "operator()")
            << "VELPvpn Ignored Old Async Notification. Async not later than Sync. Connection Status:" << note.name
            << ", sequenceNumber:" << static_cast<unsigned long long>(note.sequence);
        return;
    }

    // The service state is read once, before anything below can change it, so the log line and the
    // decision rest on the same values.
    VELIpSecStatusFacts facts;
    facts.status = note.number;
    facts.onDemand = note.onDemand;
    facts.operationsAllowed = mStateProvider->isVpnOperationsAllowed(*this);
    facts.manuallyTurnedOff = mStateProvider->isManuallyTurnedOff();
    facts.vpnOff = mStateProvider->isVpnOff();
    facts.vpnNotStarted = mStateProvider->isVpnNotStarted();
    facts.vpnConnecting = mStateProvider->isVpnConnecting();
    facts.vpnConnected = mStateProvider->isVpnConnected();
    facts.vpnConnectingOrConnected = mStateProvider->isVpnConnectingOrConnected();
    OM::Log(OM::LogInfo, "handleStatus") << "VELPvpn connectionStatus:" << note.name
                                         << ", isOnDemandEnabled:" << yesNo(facts.onDemand)
                                         << ", isVpnOperationsAllowed:" << yesNo(facts.operationsAllowed)
                                         << ", isManuallyTurnedOff:" << yesNo(facts.manuallyTurnedOff)
                                         << ", isVpnOff:" << yesNo(facts.vpnOff)
                                         << ", isVpnNotStarted:" << yesNo(facts.vpnNotStarted)
                                         << ", isVpnConnecting:" << yesNo(facts.vpnConnecting)
                                         << ", isVpnConnected:" << yesNo(facts.vpnConnected);

    // Runs whatever action is chosen, even None, but only after the date checks, so an outdated
    // status cannot flip the flag.
    updateProtocolStatus(note.number);

    const VELIpSecStatusDecision decision = decideIpSecStatusAction(facts);
    OM::Log(OM::LogInfo, "handleStatus") << decision.message;
    // No default case, so compilers that check enum switches can warn when an action is added but
    // not handled here.
    switch (decision.action) {
    case VELIpSecStatusAction::None: break;
    case VELIpSecStatusAction::SetVpnOff: mStateControl->setVpnState(VELVpnState::VpnOff); break;
    case VELIpSecStatusAction::SetVpnConnecting: mStateControl->setVpnState(VELVpnState::VpnConnecting); break;
    case VELIpSecStatusAction::SetVpnConnected: mStateControl->setVpnState(VELVpnState::VpnConnected); break;
    case VELIpSecStatusAction::DisconnectVpn: disconnectVpn(); break;
    case VELIpSecStatusAction::ScheduleReconnect: scheduleReconnectIfNeeded(); break;
    case VELIpSecStatusAction::RestartVpn: restartVpn(); break;
    case VELIpSecStatusAction::RemoveConfiguration: removeConfiguration(); break;
    }
}

void VELVpnProtocolIpSecMac::updateProtocolStatus(int32_t statusNumber)
{
    // Status 0: no usable configuration is left, so the user has to allow
    // the next save. Clients hear of each change once.
    const bool requiresUserInteraction = statusNumber == 0;
    // Starting from false, statuses 0, 0, 3 cause two reports: true at the first 0 and false at 3.
    // Moves between nonzero statuses report nothing.
    if (requiresUserInteraction == mProtocolStatus.mRequiresUserInteractionToSaveConfig)
        return;
    mProtocolStatus.mRequiresUserInteractionToSaveConfig = requiresUserInteraction;
    mStateControl->updateProtocolStatus(mProtocolStatus);
}
