// The settings-upload handler's decisions on a hand-driven clock: refresh
// ages, a clock that went backwards, a revision not yet confirmed, and a
// pending toggle that an accepted upload replaces.
#include "common/TaskScheduler.h"
#include "common/tests/ManualSchedulerClock.h"
#include "engine/provisioning/IProvisioningManagerConfigRequestSender.h"
#include "engine/provisioning/VELBackendConfigHandler.h"
#include "engine/provisioning/tests/MemorySettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using provisioningtest::MemorySettings;
using provisioningtest::State;

namespace {

// The handler's decisions, with a recording request sender.
struct RecordingSender : IProvisioningManagerConfigRequestSender {
    // Holds the `force` flag of each download request in call order, so one vector checks both how
    // many were made and of which kind.
    std::vector<bool> downloads;
    std::vector<std::string> revisions;
    // Decides what uploadConfig returns; downloads are always accepted.
    bool accept = true;
    bool downloadConfig(bool force) override { downloads.push_back(force); return true; }
    bool uploadConfig(const std::string&, const std::string& revision) override
    {
        // Recorded before the answer is given, so a refused upload still counts as an attempt.
        revisions.push_back(revision);
        return accept;
    }
};

// Each row prepares stored settings and state, triggers one handler entry point, and compares the
// requests sent and the settings left behind.
TEST(ConfigHandlerTest, RefreshAgesAndBackwardClock)
{
    // In seconds, like the timestamps the rows store.
    const int64_t now = 1'700'000'000;
    struct Row {
        const char* name;
        std::function<void(MemorySettings&, State&, RecordingSender&)> arrange;
        std::function<void(VELBackendConfigHandler&)> act;
        // Expected `force` flags: {false} is one ordinary download, {true} one forced download, {}
        // none.
        std::vector<bool> downloads;
        size_t uploads;
        // Checks what the handler wrote back, which the recorded requests cannot show.
        std::function<bool(MemorySettings&)> settingsHold;
    };
    auto nothing = [](MemorySettings&, State&, RecordingSender&) {};
    // For rows that make no claim about the stored settings.
    auto any = [](MemorySettings&) { return true; };
    // The age limit is strict: a download stamped now - 3601 is refreshed, one stamped now - 3600
    // is not. A stamp ahead of the clock is rewritten to now and triggers no request, so a clock
    // set back cannot block refreshes until the old time is reached again. In these rows every
    // upload comes with a download, but an old download alone causes no upload.
    const std::vector<Row> rows = {
        {"first start uploads", nothing, [](VELBackendConfigHandler& h) { h.uiInitialized(); }, {false}, 1, any},
        {"download older than an hour", [&](MemorySettings& s, State&, RecordingSender&) { s.setInt64Value("ClusterConfigDownloaded", now - 3601); },
         [](VELBackendConfigHandler& h) { h.refreshIfNeeded(); }, {false}, 0, any},
        {"download an hour old", [&](MemorySettings& s, State&, RecordingSender&) { s.setInt64Value("ClusterConfigDownloaded", now - 3600); },
         [](VELBackendConfigHandler& h) { h.refreshIfNeeded(); }, {}, 0, any},
        {"download time in the future is reset", [&](MemorySettings& s, State&, RecordingSender&) { s.setInt64Value("ClusterConfigDownloaded", now + 3600); },
         [](VELBackendConfigHandler& h) { h.refreshIfNeeded(); }, {}, 0,
         [&](MemorySettings& s) { return s.int64Value("ClusterConfigDownloaded", 0) == now; }},
        {"upload time in the future is reset", [&](MemorySettings& s, State&, RecordingSender&) { s.setInt64Value("UploadedConfigTime", now + 10); },
         [](VELBackendConfigHandler& h) { h.uiInitialized(); }, {}, 0,
         [&](MemorySettings& s) { return s.int64Value("UploadedConfigTime", 0) == now; }},
        {"unconfirmed revision re-sent", [](MemorySettings& s, State&, RecordingSender&) { s.setStringValue("UploadingConfigRevision", "R1"); },
         [](VELBackendConfigHandler& h) { h.uiInitialized(); }, {false}, 1,
         [](MemorySettings& s) { return s.stringValue("UploadingConfigRevision", "") == "R1"; }},
        {"vpnConnected while not connected", nothing, [](VELBackendConfigHandler& h) { h.vpnConnected(); }, {}, 0, any},
        {"stopping does nothing", [](MemorySettings&, State& st, RecordingSender&) { st.stopping = true; },
         [](VELBackendConfigHandler& h) { h.languageChanged(); }, {}, 0, any},
        {"language change forces a download", [&](MemorySettings& s, State&, RecordingSender&) { s.setInt64Value("ClusterConfigDownloaded", now); },
         [](VELBackendConfigHandler& h) { h.languageChanged(); }, {true}, 1, any},
        {"refused upload stores nothing", [](MemorySettings&, State&, RecordingSender& r) { r.accept = false; },
         [](VELBackendConfigHandler& h) { h.credentialsRequestCompleted(); }, {false}, 1,
         [](MemorySettings& s) { return !s.has("UploadingConfigRevision"); }},
    };
    for (const auto& row : rows) {
        // The scheduler clock takes a finer unit than the stored seconds, hence the factor of
        // 1000000; the product, 1.7e15, fits easily in 64 bits.
        auto clock = std::make_shared<VELTest::ManualSchedulerClock>(now * 1000000);
        auto scheduler = std::make_shared<VEL::TaskScheduler>(clock);
        // Fresh settings, state and sender for each row keep one row's stamps from influencing the
        // next.
        auto settings = std::make_shared<MemorySettings>();
        State state;
        RecordingSender sender;
        // Runs before the handler is built, so the handler finds the prepared values from its
        // construction on.
        row.arrange(*settings, state, sender);
        VELBackendConfigHandler handler(&sender, &state, scheduler, settings);
        row.act(handler);
        EXPECT_EQ(sender.downloads, row.downloads) << row.name;
        // Only the number of uploads is compared, because the rows do not state which revision
        // string to expect.
        EXPECT_EQ(sender.revisions.size(), row.uploads) << row.name;
        EXPECT_TRUE(row.settingsHold(*settings)) << row.name;
    }
}

// An upload for another reason takes a pending toggle's place; a refused
// one leaves it pending.
TEST(ConfigHandlerTest, UploadCancelsPendingToggleOnlyWhenAccepted)
{
    // The same sequence runs with both answers, so the sender's reply is the only difference
    // between the outcomes.
    for (const bool accept : {true, false}) {
        auto clock = std::make_shared<VELTest::ManualSchedulerClock>();
        auto scheduler = std::make_shared<VEL::TaskScheduler>(clock);
        State state;
        RecordingSender sender;
        sender.accept = accept;
        VELBackendConfigHandler handler(&sender, &state, scheduler, std::make_shared<MemorySettings>());
        // Leaves the "settingstogglefilter" task waiting in the scheduler. The test never advances
        // the clock, so the task is not removed by falling due.
        handler.userInitiatedSettingsToggle();
        // Supplies the upload for another reason, which the sender accepts or refuses.
        handler.userAgentChanged();
        // Accepted: the upload has covered the toggle and the task must be gone. Refused: the task
        // must remain, or the user's change would never be sent.
        EXPECT_EQ(scheduler->hasTask("settingstogglefilter"), !accept);
    }
}

} // namespace
