// One signed client connects to the real helper, makes a call and closes,
// ten thousand times: the helper answers every time, and what it logs about
// those connections is bounded for that client as a whole, not for each
// connection, so its log keeps its start-up line; the lines left out are
// counted in a later line of that client.
#include "HelperProcessFixture.h"

#include <nlohmann/json.hpp>

#include <regex>

namespace helpertest {
namespace {

using HelperReconnectFloodTest = HelperProcessFixture;

TEST_F(HelperReconnectFloodTest, TenThousandConnectionsOfOneClientNeitherEraseTheLogNorGoUnanswered)
{
    startHelper();
    ASSERT_TRUE(waitListening("omvpn-service-helper")) << log();
    const std::string logFile = m_root.file("var/log/ombrix/OmVpn.log");
    const std::string firstLine = log().substr(0, log().find('\n'));
    ASSERT_NE(firstLine.find("LOGGING STARTED"), std::string::npos) << firstLine;
    auto history = [&] { return testsupport::readFile(logFile + ".1") + log(); };

    constexpr int kConnections = 10000;
    testsupport::RunOptions options;
    options.env = environment();
    options.timeout = 90s;
    const auto flood = testsupport::run(
        asUser(kOtherUid, {OMTEST_CLIENT, "--connections", std::to_string(kConnections),
                           "getVersionAndEndpointWithReply:", "[]"}),
        options);
    ASSERT_FALSE(flood.timedOut) << flood.out << flood.err;
    const auto summary = nlohmann::json::parse(flood.out, nullptr, false);
    ASSERT_TRUE(summary.is_object()) << flood.out << flood.err;
    EXPECT_EQ(summary.value("answered", 0), kConnections) << flood.out;

    const std::string after = history();
    EXPECT_NE(after.find(firstLine), std::string::npos) << "the start-up line left the log";
    EXPECT_LT(after.size(), 512u * 1024) << "the connections of one client grew the log";

    // Once the client's share of the log has come round again, its next
    // connection is logged, with the number of lines left out since the
    // last one that was; over the whole flood they count at least a line for
    // each connection.
    const size_t flooded = after.size();
    const std::string ofThisClient = " earlier lines of connections of uid " + std::to_string(kOtherUid) + " ";
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const auto served = runClient(kOtherUid, {"getVersionAndEndpointWithReply:", "[]"});
            EXPECT_EQ(served.exitCode, 0) << served.out << served.err;
            return history().find(ofThisClient, flooded) != std::string::npos;
        },
        75s, 1s))
        << history().substr(std::min(flooded, history().size()));
    const std::string counts = history();
    const std::regex counted("([0-9]+)" + ofThisClient + "[^ ]*/omvpn-helperclient .* not logged");
    unsigned long notLogged = 0;
    for (auto it = std::sregex_iterator(counts.begin(), counts.end(), counted); it != std::sregex_iterator(); ++it)
        notLogged += std::stoul((*it)[1].str());
    EXPECT_GE(notLogged, static_cast<unsigned long>(kConnections));
}

} // namespace
} // namespace helpertest
