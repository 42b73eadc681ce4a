// Serializing: the base class and the wrong direction give no data, and text
// that is not valid UTF-8 gives no data and a log line instead of an
// exception, so no sender (engine or client) can be stopped by it.
#include "ipc/VELIpcEventMessages.h"
#include "ipc/VELIpcRequestMessages.h"
#include "ipc/tests/IpcTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Checks what serializeAsRequest and serializeAsEvent hand back: a pointer and its length on
// success, nullptr and length 0 when there is no data. Each row of kBadTextRows puts a text into
// one member of one message class; a single test builds each row's message twice, with valid text
// and with this one, and serializes both. The last two tests cover bad text from the user id
// provider, which is state outside the message, and a null record in a network list.
const std::string kBad = "caf\xc3\x28 \xff"; // a broken two-byte sequence and a stray byte

TEST(IpcSerialize, BaseClassYieldsNoData)
{
    VELIpcMessageBase base;
    // A start value other than 0 proves that the call itself writes the 0.
    size_t length = 99;
    EXPECT_EQ(base.serializeAsRequest(length), nullptr);
    EXPECT_EQ(length, 0u);
    length = 99;
    EXPECT_EQ(base.serializeAsEvent(length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(base.messageType(), 0);
}

struct BadTextRow {
    const char* name;
    bool request;
    std::function<std::shared_ptr<VELIpcMessageBase>(const std::string& text)> make;
};

// The row names M, and F is deduced from its lambda. Each call of the result makes a new message,
// so the valid and the bad one are separate objects.
template <class M, class F>
std::function<std::shared_ptr<VELIpcMessageBase>(const std::string&)> with(F fill)
{
    return [fill](const std::string& text) {
        auto m = std::make_shared<M>();
        fill(*m, text);
        return std::shared_ptr<VELIpcMessageBase>(m);
    };
}

const std::vector<BadTextRow> kBadTextRows{
    {"request member", true, with<VELIpcSetVpnOn>([](auto& m, const std::string& t) { m.mSiteId = t; })},
    {"request optional member", true,
     with<VELIpcMessageInit>([](auto& m, const std::string& t) { m.mBackendCaPemFromClient = t; })},
    {"request list element", true,
     with<VELIpcSetVpnBypassApps>([](auto& m, const std::string& t) { m.mBypassApps = {"ok", t}; })},
    {"request bare payload", true,
     with<VELIpcMessageReadyForEvent>([](auto& m, const std::string& t) { m.mEventName = t; })},
    {"event text", false,
     with<VELIpcMessageBackendErrorWithText>([](auto& m, const std::string& t) { m.mTitle = t; })},
    {"event nested site id", false,
     with<VELIpcMessageVpnStatusChanged>([](auto& m, const std::string& t) { m.mSelectedSiteId = t; })},
    {"site display name", false, with<VELIpcMessageSiteListChange>([](auto& m, const std::string& t) {
         VELSiteConfigPriv site;
         site.displayNameLong = t;
         m.mSites = {site};
     })},
    {"network name", false, with<VELIpcMessageNetworkInfoList>([](auto& m, const std::string& t) {
         auto info = std::make_shared<VELNetworkInfoHelper::NetInfo>();
         info->displayName = t; // a Wi-Fi network name is any bytes the air brings
         m.mNetworks = {info};
     })},
    {"telemetry text", false, with<VELIpcMessageTelemetryEvent>([](auto& m, const std::string& t) { m.mErrorData = t; })},
};

TEST(IpcSerialize, TextThatIsNotUtf8YieldsNoDataAndALogLine)
{
    for (const auto& row : kBadTextRows) {
        SCOPED_TRACE(row.name);
        // The same message with valid text serializes; only the bad text stops it.
        auto good = row.make("café");
        size_t length = 0;
        const char* data = row.request ? good->serializeAsRequest(length) : good->serializeAsEvent(length);
        ASSERT_NE(data, nullptr);
        EXPECT_GT(length, 0u);

        // Starts after the valid message was serialized, so only the bad one can supply the line.
        LogRecorder log;
        auto bad = row.make(kBad);
        length = 99;
        // Until this assignment data still holds the pointer from the valid message, so the null
        // check below cannot pass on an old value.
        EXPECT_NO_THROW(data = row.request ? bad->serializeAsRequest(length) : bad->serializeAsEvent(length));
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(length, 0u);
        EXPECT_TRUE(log.has("storeSerialized: message type " + std::to_string(bad->messageType()) + " not serialized: ",
                            "invalid UTF-8"))
            << log.dump();
    }
}

TEST(IpcSerialize, UserIdThatIsNotUtf8StopsTheRequest)
{
    setIpcUserIdProvider([] { return kBad; });
    VELIpcSetVpnOff off;
    size_t length = 99;
    EXPECT_EQ(off.serializeAsRequest(length), nullptr);
    EXPECT_EQ(length, 0u);
    // The provider stays set beyond this message, so it has to be taken back for later tests.
    // Without one the user id is empty, as the expected text shows.
    setIpcUserIdProvider(nullptr);
    EXPECT_NE(off.serializeAsRequest(length), nullptr);
    // The order in which the two arguments are evaluated is unspecified. The call above has
    // already set length to the same size, so either order gives the full text.
    EXPECT_EQ(std::string(off.serializeAsRequest(length), length), R"({"disconnect":{},"sentFromUserId":""})");
}

TEST(IpcSerialize, ANetworkListWithAHoleIsSentWithoutTheList)
{
    VELIpcMessageNetworkInfoList list;
    // One good record and one null: the good one is left out as well, and the event still goes out
    // with an empty payload.
    list.mNetworks = {std::make_shared<VELNetworkInfoHelper::NetInfo>(), nullptr};
    LogRecorder log;
    size_t length = 0;
    const char* data = list.serializeAsEvent(length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, length), R"({"networkinfo_list":{}})");
    EXPECT_TRUE(log.has("toJson: empty network record in list")) << log.dump();
}

} // namespace
