// What the protection log's switch is doing between the user switching the
// log on and the engine's answer, and why an answer refused it. The window
// says so under the switch; whether the log runs comes from the answers
// themselves (the window's "pProtectionLogEnabled").
//
// - Switched on while the VPN is not connected: connecting (the controller
//   connects first and asks once connected).
// - The switch-on sent to the engine: starting.
// - An answer with the log running ends any wait (idle). Otherwise an
//   answer ends only the wait for the switch-on sent: one whose "result" is
//   not "ok" refuses it (refused, with the answer's "reason" code when it
//   gives one), an "ok" one with the log off just ends it. An empty answer is
//   no answer (another user's log).
// - The connection ends before the switch-on went out, or the user switches
//   the log off: idle.
// A refusal stays shown until the user switches again or the log runs.
#pragma once

#include <QString>
#include <QVariantMap>

class ProtectionLogSwitch {
public:
    enum class Phase { Idle, Connecting, Starting, Refused };

    // Switched on while the VPN is not connected.
    void switchedOn();
    // The switch-on went to the engine.
    void requestSent();
    void switchedOff();
    void connectionEnded();
    void answered(const QVariantMap& config);

    Phase phase() const { return m_phase; }
    // The phase as the window names it: "idle", "connecting", "starting",
    // "refused".
    QString phaseName() const;
    // The answer's reason, the backend's code (plain text of at most
    // kReasonLimit characters): the window words the codes it knows, the
    // log keeps it. Empty unless refused.
    QString refusalReason() const { return m_reason; }

    static constexpr int kReasonLimit = 200;

private:
    Phase m_phase = Phase::Idle;
    QString m_reason;
};
