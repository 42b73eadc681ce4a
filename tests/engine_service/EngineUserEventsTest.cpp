// Per-user answers through the engine's real client registry: a watcher of
// root and a watcher of another user are registered at once, and each
// user's protection-log answer reaches only that user's watcher. The engine
// goes by the uid it captured when the watcher registered.
#include "tests/engine_service/EngineServiceFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace enginetest;
using json = nlohmann::json;

const std::vector<std::string> kAsNobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

// The events of a client's output that carry `key`, in order.
std::vector<json> eventsWith(const std::string& output, const std::string& key)
{
    std::vector<json> found;
    for (const auto& e : eventsIn(output))
        if (e["event"].is_object() && e["event"].contains(key))
            found.push_back(e["event"]);
    return found;
}

class EngineUserEventsTest : public EngineFixture {
protected:
    std::unique_ptr<Child> watcher(const std::string& name, const std::vector<std::string>& prefix)
    {
        auto w = client(name, {"--until", "no-such-event-text", "--time-limit", "120"}, OMTEST_CLIENT, prefix);
        EXPECT_TRUE(waitUntil([&] { return w->output().find("\"init\"") != std::string::npos; },
                              std::chrono::seconds(20)))
            << w->output() << m_engine->output();
        EXPECT_NE(w->output().find("\"init\":true"), std::string::npos) << w->output() << m_engine->output();
        return w;
    }
};

TEST_F(EngineUserEventsTest, ProtectionLogAnswerReachesOnlyTheRequestingUsersWatchers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a client as another user needs root";
    ASSERT_NO_FATAL_FAILURE(startHelper());
    ASSERT_NO_FATAL_FAILURE(startEngine());
    auto rootWatcher = watcher("root-watcher", {});
    auto nobodyWatcher = watcher("nobody-watcher", kAsNobody);
    ASSERT_FALSE(HasFailure());

    struct Row {
        const char* name;
        std::string uid;
        std::vector<std::string> prefix; // runs the sender as that user
        Child* own;
        Child* other;
    };
    const std::vector<Row> rows{
        {"root asks", "0", {}, rootWatcher.get(), nobodyWatcher.get()},
        {"the other user asks", "65534", kAsNobody, nobodyWatcher.get(), rootWatcher.get()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t ownLists = eventsWith(row.own->output(), "site_list").size();
        const size_t otherLists = eventsWith(row.other->output(), "site_list").size();
        // The sender is not registered for events; the site list that the
        // second request asks for goes to every client, after the answer to
        // the first: once both watchers have it, any answer is in.
        const std::vector<std::string> args{
            "--no-init", "--time-limit", "15", "--request",
            json{{"request_protection_log", {{"userAccountId", row.uid}}}, {"sentFromUserId", row.uid}}.dump(),
            "--request", json{{"get_site_list", json::object()}, {"sentFromUserId", row.uid}}.dump()};
        auto sender = client(std::string("sender-") + row.uid, args, OMTEST_CLIENT, row.prefix);
        ASSERT_EQ(sender->waitExit(std::chrono::seconds(20)), 0) << sender->output() << m_engine->output();
        for (const auto& seen : {std::pair<Child*, size_t>{row.own, ownLists}, {row.other, otherLists}}) {
            Child* w = seen.first;
            const size_t before = seen.second;
            ASSERT_TRUE(waitUntil([&] { return eventsWith(w->output(), "site_list").size() > before; },
                                  std::chrono::seconds(20)))
                << w->output() << m_engine->output();
        }

        // The requester's watcher has exactly one answer, addressed to it as
        // the engine writes it; the other watcher has none of it.
        const auto answers = eventsWith(row.own->output(), "protection_log_response");
        std::vector<json> mine;
        for (const auto& a : answers)
            if (a.value("onlyForUserId", std::string()) == row.uid)
                mine.push_back(a);
        ASSERT_EQ(mine.size(), 1u) << row.own->output();
        EXPECT_TRUE(mine[0]["protection_log_response"].is_object()) << mine[0].dump();
        for (const auto& a : eventsWith(row.other->output(), "protection_log_response"))
            EXPECT_NE(a.value("onlyForUserId", std::string()), row.uid) << row.other->output();
    }
    // Across both rows each watcher saw only its own user's answer.
    for (const auto& [w, uid] : {std::pair<Child*, std::string>{rootWatcher.get(), "0"},
                                 std::pair<Child*, std::string>{nobodyWatcher.get(), "65534"}}) {
        SCOPED_TRACE(uid);
        const auto answers = eventsWith(w->output(), "protection_log_response");
        ASSERT_EQ(answers.size(), 1u) << w->output();
        EXPECT_EQ(answers[0].value("onlyForUserId", std::string()), uid);
        EXPECT_EQ(count(w->output(), "onlyForUserId"), 1u) << w->output();
    }
}

} // namespace
