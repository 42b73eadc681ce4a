// A bounded, reproducible fuzz run of createFromData over mutated valid
// messages: every input ends as an event, no message or VELJsonException, and
// every event that is read writes itself in a form that reads back to the
// same bytes.
#include "ipc/VELIpcMessageBase.h"
#include "ipc/VELJsonException.h"
#include "ipc/tests/IpcTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

const std::vector<std::string> kTokens{
    "{", "}", "[", "]", "\"", ":", ",", "-", "0", "9", ".", "e", "\\", "null", "true", "false", "\"x\"",
    "[]", "{}", "1e400", "-1", "1e30", "4005.9", "18446744073709551616", "-9223372036854775809",
    "\"\\ud800\"", "\xff", "\xc3", "\xe2\x82", "\"selected_site\":\"x\",", "\"sites\":[[[[1]]]],",
};

std::string mutate(std::string text, std::mt19937& random)
{
    auto pick = [&random](size_t n) { return n == 0 ? size_t(0) : std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    const int steps = 1 + static_cast<int>(pick(3));
    for (int i = 0; i < steps && !text.empty(); ++i) {
        const size_t at = pick(text.size());
        switch (pick(6)) {
        case 0:
            text[at] = static_cast<char>(text[at] ^ (1 << pick(8)));
            break;
        case 1:
            text.replace(at, 1, kTokens[pick(kTokens.size())]);
            break;
        case 2:
            text.insert(at, kTokens[pick(kTokens.size())]);
            break;
        case 3:
            text.erase(at, 1 + pick(8));
            break;
        case 4:
            text.insert(at, text.substr(pick(text.size()), 1 + pick(16)));
            break;
        default:
            text.resize(at);
            break;
        }
    }
    return text;
}

TEST(IpcFuzz, MutatedMessagesNeverEscapeTheDocumentedResults)
{
    const auto golden = loadGoldenRows();
    // Quiet: thousands of refusals would only flood the output.
    const int previousLevel = OM::Log::level();
    OM::Log::setLevel(OM::LogFatal);
    std::vector<std::string> seeds;
    for (const auto& row : golden) {
        // Event documents only: a request never reads as an event anyway.
        const std::string& bytes = row.second.bytes;
        if (VELIpcMessageBase::createFromData(bytes.data(), bytes.size()))
            seeds.push_back(bytes);
    }
    ASSERT_FALSE(seeds.empty());

    std::mt19937 random(20240611);
    int built = 0;
    int refused = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string input = mutate(seeds[i % seeds.size()], random);
        std::shared_ptr<VELIpcMessageBase> event;
        try {
            event = VELIpcMessageBase::createFromData(input.data(), input.size());
        } catch (const VELJsonException&) {
            ++refused;
            continue;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected exception " << e.what() << " for input " << OM::hexadecimalString(input.data(), input.size());
            continue;
        }
        if (!event)
            continue;
        ++built;
        size_t length = 0;
        const char* data = event->serializeAsEvent(length);
        ASSERT_NE(data, nullptr) << OM::hexadecimalString(input.data(), input.size());
        const std::string first(data, length);
        const auto again = VELIpcMessageBase::createFromData(first.data(), first.size());
        ASSERT_TRUE(again) << first;
        EXPECT_EQ(again->messageType(), event->messageType());
        data = again->serializeAsEvent(length);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(data, length), first);
    }
    OM::Log::setLevel(previousLevel);
    // The run must reach both the readers and the refusals to mean anything.
    EXPECT_GT(built, 1000);
    EXPECT_GT(refused, 10000);
}

} // namespace
