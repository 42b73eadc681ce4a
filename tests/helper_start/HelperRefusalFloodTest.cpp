// Floods of one admitted client against the real helper, which keeps the
// oldest lines of its log (its start-up among them) and goes on serving:
// - calls it refuses: the helper logs a bounded share of those refusals and
//   closes the connection that keeps calling selectors it was not given;
// - ten thousand connections, each making a call and closing: every one is
//   answered, and what the helper logs about them is bounded for that client
//   as a whole, not for each connection; the lines left out are counted in a
//   later line of that client.
#include "HelperProcessFixture.h"

#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>

namespace helpertest {
namespace {

// The helper serving, with its first line and its whole log history (the
// file and its rotated copy).
class HelperLogFloodFixture : public HelperProcessFixture {
protected:
    void SetUp() override
    {
        HelperProcessFixture::SetUp();
        if (IsSkipped())
            return;
        startHelper();
        ASSERT_TRUE(waitListening("omvpn-service-helper")) << log();
        m_firstLine = log().substr(0, log().find('\n'));
        ASSERT_NE(m_firstLine.find("LOGGING STARTED"), std::string::npos) << m_firstLine;
    }
    std::string history() const
    {
        const std::string logFile = m_root.file("var/log/ombrix/OmVpn.log");
        return testsupport::readFile(logFile + ".1") + log();
    }

    std::string m_firstLine;
};

using HelperRefusalFloodTest = HelperLogFloodFixture;
using HelperReconnectFloodTest = HelperLogFloodFixture;

TEST_F(HelperRefusalFloodTest, AFloodOfUnknownSelectorsNeitherErasesTheLogNorStopsService)
{
    const size_t sizeBefore = history().size();

    constexpr int kCalls = 100000;
    const auto flood = runClient(0, {"--repeat", std::to_string(kCalls), "eraseTheLog:reply:", "[]"});
    EXPECT_FALSE(flood.timedOut);
    nlohmann::json answers;
    std::istringstream lines(flood.out);
    for (std::string line; std::getline(lines, line);) {
        const auto doc = nlohmann::json::parse(line, nullptr, false);
        if (doc.is_object() && doc.contains("answers"))
            answers = doc["answers"];
    }
    ASSERT_TRUE(answers.is_object()) << flood.out << flood.err;
    // Refused one by one at first, then cut off: the rest fail with the
    // connection.
    const int refused = answers.value("UnknownSelector", 0);
    EXPECT_GT(refused, 0) << answers.dump();
    EXPECT_LT(refused, 1000) << answers.dump();
    EXPECT_EQ(answers.value("Interrupted", 0), kCalls - refused) << answers.dump();
    EXPECT_TRUE(logged("it keeps calling selectors it was not given"));

    const std::string after = history();
    EXPECT_NE(after.find(m_firstLine), std::string::npos) << "the start-up line left the log";
    EXPECT_LT(after.size() - std::min(after.size(), sizeBefore), 64u * 1024) << "the flood grew the log";

    const auto served = runClient(0, {"getVersionAndEndpointWithReply:", "[]"});
    EXPECT_EQ(served.exitCode, 0) << served.out << served.err;
}

TEST_F(HelperReconnectFloodTest, TenThousandConnectionsOfOneClientNeitherEraseTheLogNorGoUnanswered)
{
    constexpr int kConnections = 10000;
    testsupport::RunOptions options;
    options.env = environment();
    // About a minute on an idle machine; a loaded two-core one takes longer.
    options.timeout = 240s;
    const auto flood = testsupport::run(
        asUser(kOtherUid, {testsupport::setGidCopy(OMTEST_CLIENT), "--connections", std::to_string(kConnections),
                           "getVersionAndEndpointWithReply:", "[]"}),
        options);
    ASSERT_FALSE(flood.timedOut) << flood.out << flood.err;
    const auto summary = nlohmann::json::parse(flood.out, nullptr, false);
    ASSERT_TRUE(summary.is_object()) << flood.out << flood.err;
    EXPECT_EQ(summary.value("answered", 0), kConnections) << flood.out;

    const std::string after = history();
    EXPECT_NE(after.find(m_firstLine), std::string::npos) << "the start-up line left the log";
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
