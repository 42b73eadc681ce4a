// The network list: ids joined on the way out, types reduced to Wi-Fi or not,
// and a damaged array read as far as it goes.
#include "ipc/VELNetworkInfoHelper.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;
using NetInfo = VELNetworkInfoHelper::NetInfo;

// Only the signature, adapter and type differ between records. The connected state is not set
// here, so the round trip further down reads whatever default the record carries, which is false.
std::shared_ptr<NetInfo> net(const char* signature, const char* adapter, int type)
{
    auto info = std::make_shared<NetInfo>();
    info->signature = signature;
    info->adapter = adapter;
    info->displayName = "name";
    info->extraInfo = "extra";
    info->networkType = type;
    info->trusted = true;
    return info;
}

TEST(VELNetworkInfoHelper, IdIsJoinedAndTypeBecomesWifiOrNot)
{
    json payload = {{"other", 1}, {"networkinfolist", "old"}};
    // The three types cover the whole reduction: 0 is written as Wi-Fi, while 2 and 1 both become
    // "not Wi-Fi" and read back as 1. The text "old" under the list's key is replaced, not
    // appended to.
    ASSERT_TRUE(VELNetworkInfoHelper::toJson({net("abc", "en0", 0), net("x", "", 2), net("y", "", 1)}, payload));
    EXPECT_EQ(payload["other"], 1);
    EXPECT_EQ(payload["networkinfolist"][0]["id"], "abcen0");
    // Six members are the id, two texts and three booleans; signature and adapter have no members
    // of their own.
    EXPECT_EQ(payload["networkinfolist"][0].size(), 6u);

    VELNetworkInfoHelper::NetInfoList back;
    ASSERT_TRUE(VELNetworkInfoHelper::fromJson(payload, back));
    ASSERT_EQ(back.size(), 3u);
    // The reader cannot tell where "abc" ends and "en0" begins, so the whole id lands in the
    // signature and the adapter stays empty. Joining the two again gives the same id, which keeps
    // getId() stable across the trip.
    EXPECT_EQ(back[0]->signature, "abcen0");
    EXPECT_EQ(back[0]->adapter, "");
    EXPECT_EQ(back[0]->getId(), net("abc", "en0", 0)->getId());
    EXPECT_EQ(back[0]->getNetworkType(), 0);
    EXPECT_EQ(back[1]->getNetworkType(), 1); // never classified (2) arrives as "not Wi-Fi"
    EXPECT_EQ(back[2]->getNetworkType(), 1);
    EXPECT_TRUE(back[0]->isTrusted());
    EXPECT_FALSE(back[0]->isConnected());
    EXPECT_EQ(back[0]->getDisplayName(), "name");
    EXPECT_EQ(back[0]->getExtraInfo(), "extra");
}

TEST(VELNetworkInfoHelper, ReadsAsFarAsTheArrayAllows)
{
    const std::string good = R"({"id":"a","displayname":"A","extrainfo":"","is_wifi":true,"is_trusted":false,"is_connected":true})";
    const std::string noExtra = R"({"id":"b","displayname":"B","is_wifi":true,"is_trusted":false,"is_connected":true})";
    const std::string wrongType = R"({"id":"b","displayname":"B","extrainfo":"","is_wifi":"yes","is_trusted":false,"is_connected":true})";
    struct Case {
        const char* name;
        std::string payload;
        bool result;
        // Counts the records the reader adds, without the one already in the list.
        size_t records;
    };
    // A broken object ends the reading with false but keeps the records before it, so the good
    // third object in the second row is never reached. An element that is no object, such as 7, is
    // skipped without a failure.
    const std::vector<Case> cases{
        {"empty array", R"({"networkinfolist":[]})", true, 0},
        {"second of three lacks extrainfo", R"({"networkinfolist":[)" + good + "," + noExtra + "," + good + "]}", false, 1},
        {"member of the wrong type", R"({"networkinfolist":[)" + good + "," + wrongType + "]}", false, 1},
        {"number before two objects", R"({"networkinfolist":[7,)" + good + "," + good + "]}", true, 2},
        {"no list", R"({"other":[]})", false, 0},
        {"list not an array", R"({"networkinfolist":{}})", false, 0},
        {"payload not an object", R"([])", false, 0},
    };
    for (const auto& c : cases) {
        VELNetworkInfoHelper::NetInfoList list{net("kept", "", 0)}; // reading appends
        EXPECT_EQ(VELNetworkInfoHelper::fromJson(json::parse(c.payload), list), c.result) << c.name;
        EXPECT_EQ(list.size(), c.records + 1) << c.name;
        EXPECT_EQ(list.front()->getId(), "kept") << c.name;
    }
}

TEST(VELNetworkInfoHelper, EmptyListIsAnEmptyArray)
{
    // The text comparison shows an empty list still writes its key, which the reader accepts,
    // whereas an absent key makes it return false.
    json payload = json::object();
    ASSERT_TRUE(VELNetworkInfoHelper::toJson({}, payload));
    EXPECT_EQ(payload.dump(), R"({"networkinfolist":[]})");
}

} // namespace
