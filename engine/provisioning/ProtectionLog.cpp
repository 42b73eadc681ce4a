/*
 * Holds one user's protection log and lets backend replies into it. A reply comes in either as
 * text, which a scan reads straight into records, or as a parsed document. Both paths end in the
 * data document's merge, and only after that are "next" and "now" stamped, so a refused reply
 * moves neither.
 */
#include "engine/provisioning/ProtectionLog.h"

#include "common/Log.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <stdexcept>

ProtectionLog::ProtectionLog()
{
    OM::Log(OM::LogDebug, "ProtectionLog") << "create prot log data";
    clear();
}

void ProtectionLog::clear()
{
    OMLOG(OM::LogDebug) << "clear prot log data";
    data = std::make_shared<ProtectionLogData>();
    config = std::make_shared<nlohmann::json>(nlohmann::json::object());
    clientInfo = ProtLogClientInfo();
}

bool ProtectionLog::hasData() const
{
    return data->hasData();
}

bool ProtectionLog::canBeQueried(int64_t systemNowMicros) const
{
    // Without "logExp" the expiry is the epoch, so any present-day clock passes. Example: logExp 6
    // gives 6000000; at 5000000 the difference is -1000000 and the answer false, at 5000001 it is
    // true.
    const int64_t logExp = data->logExp.value_or(0);
    // Saturating: a hostile "logExp" must not overflow the difference.
    int64_t expMicros = 0;
    if (__builtin_mul_overflow(logExp, int64_t(1000000), &expMicros))
        expMicros = logExp > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    int64_t diff = 0;
    // When the subtraction overflows, the true difference has the opposite sign of the expiry, so
    // that sign picks the limit.
    if (__builtin_sub_overflow(systemNowMicros, expMicros, &diff))
        diff = expMicros > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    OMLOG(OM::LogDebug) << "Secs till expiration:" << static_cast<long long>(diff / 1000000);
    return diff > -1000000;
}

bool ProtectionLog::updateData(const nlohmann::json& reply, int64_t backendNow)
{
    const char* const record = "updateData";
    if (!reply.is_object()) {
        OM::Log(OM::LogWarning, record) << "invalid data";
        return false;
    }
    // Stays 0 when "next" is absent, so one check below refuses both cases; a negative value
    // passes.
    int64_t next = 0;
    const auto nextIt = reply.find("next");
    if (nextIt != reply.end()) {
        if (!nextIt->is_number_integer()) {
            OM::Log(OM::LogWarning, record) << "invalid data";
            return false;
        }
        // An unsigned "next" beyond the range saturates.
        next = nextIt->is_number_unsigned()
                && nextIt->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
            ? std::numeric_limits<int64_t>::max()
            : nextIt->get<int64_t>();
    }
    if (next == 0) {
        OM::Log(OM::LogWarning, record) << "invalid data";
        return false;
    }
    // Checked whole before anything changes, so a refused reply leaves the
    // store as it was and the merge itself cannot fail half-way.
    try {
        data->merge(reply);
    } catch (const std::exception& error) {
        // The reason names a shape, never the reply's content.
        OM::Log(OM::LogWarning, record) << "unusable reply:" << error.what();
        return false;
    }
    data->next = next;
    // Without a backend time the earlier "now" stays.
    if (backendNow > 0)
        data->now = backendNow;
    return true;
}

bool ProtectionLog::updateDataFromText(const char* text, size_t size, int64_t backendNow)
{
    if (!m_scan.read(text, size))
        return false;
    data->merge(m_scan);
    data->next = m_scan.next;
    if (backendNow > 0)
        data->now = backendNow;
    return true;
}
