// The protection log switch's wait and refusal: each row is what happens in
// order, and what the window is then told.
#include "gui/features/ProtectionLogSwitch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Step = std::function<void(ProtectionLogSwitch&)>;

// Leaves out "enabled" when it is null and "reason" when the variant is invalid, so a row can test
// a missing field as well as an odd one. The reason is a QVariant so that a row can pass a map
// where text is expected.
QVariantMap answer(const char* result, const char* enabled = nullptr, const QVariant& reason = QVariant())
{
    QVariantMap config{{"result", result}};
    if (enabled)
        config.insert("enabled", enabled);
    if (reason.isValid())
        config.insert("reason", reason);
    return config;
}

// Like the helpers after it, this returns a step to be run later on the switch of its row;
// building the table calls nothing on a switch.
Step on()
{
    return [](ProtectionLogSwitch& s) { s.switchedOn(); };
}
Step sent()
{
    return [](ProtectionLogSwitch& s) { s.requestSent(); };
}
Step off()
{
    return [](ProtectionLogSwitch& s) { s.switchedOff(); };
}
Step ended()
{
    return [](ProtectionLogSwitch& s) { s.connectionEnded(); };
}
// The step holds its own copy of the map, because the temporary passed in is gone by the time the
// step runs.
Step answered(const QVariantMap& config)
{
    return [config](ProtectionLogSwitch& s) { s.answered(config); };
}

TEST(ProtectionLogSwitchTest, AnAnswerEndsTheWaitAndARefusalSaysWhy)
{
    // The phase and reason are those after the last step; the phases in between are not checked.
    struct Row {
        const char* name;
        std::vector<Step> steps;
        const char* phase;
        QString reason;
    };
    // Has to be longer than kReasonLimit for the row that cuts it, which expects kReasonLimit - 1
    // characters and an ellipsis, kReasonLimit in all.
    const QString longReason(300, QChar('x'));
    // The same event can mean different things by phase. An ended connection cancels "connecting",
    // since no request is out yet, but leaves "starting" as it is. A failure counts after the
    // request was sent and is ignored before. An "ok" with the log off ends "starting" but does
    // not wipe out a refusal already shown; a running log does.
    const std::vector<Row> rows = {
        {"nothing yet", {}, "idle", ""},
        {"switched on while off", {on()}, "connecting", ""},
        {"sent at once while connected", {sent()}, "starting", ""},
        {"sent once connected", {on(), sent()}, "starting", ""},
        {"the connection ends before the request", {on(), ended()}, "idle", ""},
        {"the connection ends after the request", {sent(), ended()}, "starting", ""},
        {"refused by the backend", {sent(), answered(answer("fail", "off", "not-now"))}, "refused", "not-now"},
        {"refused by the engine for a transfer failure", {sent(), answered(QVariantMap{{"result", "fail"}, {"error", 103}})},
         "refused", ""},
        {"a reason that is no text", {sent(), answered(answer("fail", nullptr, QVariantMap{{"a", 1}}))}, "refused", ""},
        {"a reason with line breaks and markup stays one plain line",
         {sent(), answered(answer("fail", nullptr, "<b>busy</b>\nnow\t!"))}, "refused", "<b>busy</b> now !"},
        {"a long reason is cut", {sent(), answered(answer("fail", nullptr, longReason))}, "refused",
         longReason.left(ProtectionLogSwitch::kReasonLimit - 1) + QChar(0x2026)},
        {"switched on", {sent(), answered(answer("ok", "on"))}, "idle", ""},
        {"answered off", {sent(), answered(answer("ok", "off"))}, "idle", ""},
        {"another user's empty answer is none", {sent(), answered(QVariantMap())}, "starting", ""},
        {"a refusal while connecting is not this switch's", {on(), answered(answer("fail"))}, "connecting", ""},
        {"a log running ends the connecting wait", {on(), answered(answer("ok", "on"))}, "idle", ""},
        {"a refusal stays through an answer with the log off",
         {sent(), answered(answer("fail", nullptr, "why")), answered(answer("ok", "off"))}, "refused", "why"},
        {"a refusal ends when the log runs", {sent(), answered(answer("fail")), answered(answer("ok", "on"))}, "idle",
         ""},
        {"a refusal ends with the next switch-on", {sent(), answered(answer("fail", nullptr, "why")), on()},
         "connecting", ""},
        {"switched off", {sent(), answered(answer("fail", nullptr, "why")), off()}, "idle", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new switch for each row keeps a refusal or wait from one sequence out of the next.
        ProtectionLogSwitch state;
        for (const Step& step : row.steps)
            step(state);
        // Expectations rather than assertions let the remaining rows run after a failure. Rows
        // with an empty reason also check that an earlier one was dropped, such as "why" after the
        // next switch-on.
        EXPECT_EQ(state.phaseName().toStdString(), row.phase);
        EXPECT_EQ(state.refusalReason().toStdString(), row.reason.toStdString());
    }
}

} // namespace
