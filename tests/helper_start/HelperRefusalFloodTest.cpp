// One admitted client floods the real helper with calls it refuses: the
// helper logs a bounded share of those refusals, closes the connection that
// keeps calling selectors it was not given, keeps the oldest lines of its log
// (its start-up among them) and goes on serving a well-behaved client.
#include "HelperProcessFixture.h"

#include <nlohmann/json.hpp>

#include <sstream>

namespace helpertest {
namespace {

using HelperRefusalFloodTest = HelperProcessFixture;

TEST_F(HelperRefusalFloodTest, AFloodOfUnknownSelectorsNeitherErasesTheLogNorStopsService)
{
    startHelper();
    ASSERT_TRUE(waitListening("omvpn-service-helper")) << log();
    const std::string logFile = m_root.file("var/log/ombrix/OmVpn.log");
    const std::string firstLine = log().substr(0, log().find('\n'));
    ASSERT_NE(firstLine.find("LOGGING STARTED"), std::string::npos) << firstLine;
    auto history = [&] { return testsupport::readFile(logFile + ".1") + log(); };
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
    EXPECT_NE(after.find(firstLine), std::string::npos) << "the start-up line left the log";
    EXPECT_LT(after.size() - std::min(after.size(), sizeBefore), 64u * 1024) << "the flood grew the log";

    const auto served = runClient(0, {"getVersionAndEndpointWithReply:", "[]"});
    EXPECT_EQ(served.exitCode, 0) << served.out << served.err;
}

} // namespace
} // namespace helpertest
