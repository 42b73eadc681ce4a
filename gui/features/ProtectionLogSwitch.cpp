/*
 * Holds a small state machine for one switch: the user's action, the request and the engine's
 * answer move m_phase, and m_reason has text only in the refused phase. The methods only record;
 * connecting and sending are left to the caller. A refusal can arise only from Starting, so
 * requestSent has to run before the answer is passed in.
 */
#include "gui/features/ProtectionLogSwitch.h"

namespace {

// The backend's code goes to the window and the log: control characters
// (line breaks included) become spaces, and a long text is cut.
QString shownReason(const QString& reason)
{
    QString shown;
    for (const QChar c : reason)
        shown += c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ? QChar(' ') : c;
    shown = shown.simplified();
    // The ellipsis counts towards the limit: 250 characters become 199 plus the ellipsis, while
    // exactly 200 stay whole.
    if (shown.size() > ProtectionLogSwitch::kReasonLimit)
        shown = shown.left(ProtectionLogSwitch::kReasonLimit - 1) + QChar(0x2026);
    return shown;
}

} // namespace

void ProtectionLogSwitch::switchedOn()
{
    m_phase = Phase::Connecting;
    m_reason.clear();
}

void ProtectionLogSwitch::switchedOff()
{
    m_phase = Phase::Idle;
    m_reason.clear();
}

void ProtectionLogSwitch::requestSent()
{
    m_phase = Phase::Starting;
    m_reason.clear();
}

void ProtectionLogSwitch::connectionEnded()
{
    // Only the wait for a connection ends here; a refusal on show or a request already sent keeps
    // its phase.
    if (m_phase == Phase::Connecting)
        m_phase = Phase::Idle;
}

void ProtectionLogSwitch::answered(const QVariantMap& config)
{
    if (config.isEmpty())
        return;
    const bool ok = config.value(QStringLiteral("result")).toString() == QLatin1String("ok");
    const bool running = ok && config.value(QStringLiteral("enabled")).toString() == QLatin1String("on");
    if (running || (ok && m_phase == Phase::Starting)) {
        m_phase = Phase::Idle;
        m_reason.clear();
    } else if (!ok && m_phase == Phase::Starting) {
        m_phase = Phase::Refused;
        const QVariant reason = config.value(QStringLiteral("reason"));
        // A reason of another type gives an empty code, yet the phase is still Refused.
        m_reason = reason.type() == QVariant::String ? shownReason(reason.toString()) : QString();
    }
}

QString ProtectionLogSwitch::phaseName() const
{
    switch (m_phase) {
    case Phase::Connecting:
        return QStringLiteral("connecting");
    case Phase::Starting:
        return QStringLiteral("starting");
    case Phase::Refused:
        return QStringLiteral("refused");
    case Phase::Idle:
        break;
    }
    return QStringLiteral("idle");
}
