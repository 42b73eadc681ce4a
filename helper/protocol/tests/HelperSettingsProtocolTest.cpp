// The settings command's values as they cross the call layer: every settings
// type survives the trip, and a malformed command is refused as a whole.
#include "helper/protocol/VELHelperToolSettingsProtocol.h"

#include <gtest/gtest.h>

using OM::PrefValue;
using OM::Xpc::Value;
using OM::Xpc::ValueList;
using OM::Xpc::ValueMap;

namespace {

// The sent map goes through encodeValues and comes back through decodeArguments, which fills the
// received settings and the keys to remove in one call. The assertion stops the test on a refusal,
// because the comparisons after it would say nothing.
TEST(HelperSettingsProtocolTest, EveryTypeRoundTripsAndIntegersTakeTheWidthTheyNeed)
{
    // The values sit at the edges of their types: 1LL << 40 does not fit 32 bits and so keeps its
    // 64-bit type, the list holds an empty string, and the bytes are 0 and 255.
    const OM::Preferences::ValueMap sent{
        {"s", PrefValue::string("text")},       {"i", PrefValue::integer(-7)},
        {"l", PrefValue::integer64(1LL << 40)}, {"b", PrefValue::boolean(true)},
        {"list", PrefValue::stringList({"a", ""})}, {"bytes", PrefValue::bytes({0, 255})},
    };
    OM::Preferences::ValueMap received;
    std::vector<std::string> keys;
    std::string error;
    ASSERT_TRUE(VELHelperToolSettingsProtocol::decodeArguments(VELHelperToolSettingsProtocol::encodeValues(sent),
                                                               VELHelperToolSettingsProtocol::encodeKeys({"gone"}),
                                                               received, keys, error))
        << error;
    EXPECT_EQ(received, sent);
    EXPECT_EQ(keys, std::vector<std::string>{"gone"});
    // A small 64-bit value comes back as a 32-bit number, as the store's numbers do.
    PrefValue small;
    ASSERT_TRUE(VELHelperToolSettingsProtocol::decodeValue(
        VELHelperToolSettingsProtocol::encodeValue(PrefValue::integer64(5)), small, error));
    EXPECT_EQ(small, PrefValue::integer(5));
}

TEST(HelperSettingsProtocolTest, MalformedCommandsAreRefusedWhole)
{
    struct Row {
        const char* name;
        ValueMap values;
        ValueList keys;
    };
    // Each row breaks one rule. The first sets a good entry beside the bad one, so a decoder that
    // kept what it could read would leave "ok" behind.
    const Row rows[] = {
        {"null value", {{"ok", Value("x")}, {"k", Value()}}, {}},
        {"map value", {{"k", Value(ValueMap{{"a", Value(1)}})}}, {}},
        {"list of numbers", {{"k", Value(ValueList{Value("a"), Value(1)})}}, {}},
        {"empty key", {{"", Value("x")}}, {}},
        {"key to remove not text", {}, {Value(3)}},
        {"empty key to remove", {}, {Value("")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        OM::Preferences::ValueMap values;
        std::vector<std::string> keys;
        std::string error;
        EXPECT_FALSE(VELHelperToolSettingsProtocol::decodeArguments(row.values, row.keys, values, keys, error));
        EXPECT_FALSE(error.empty());
        // A refusal must leave both outputs empty, so a caller cannot apply half a command.
        EXPECT_TRUE(values.empty());
        EXPECT_TRUE(keys.empty());
    }
}

} // namespace
