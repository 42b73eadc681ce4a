// Argument signatures: which values a declared type takes.
#include <gtest/gtest.h>

#include "platform/xpc/XpcInterface.h"

using namespace OM::Xpc;

// Checks value lists against declared signatures, and the lookup of methods in interfaces built
// from others. The first test runs a table through MethodSpec::check, covering kind, count and
// null; the second includes one interface in another and looks up selectors in both.
TEST(XpcInterface, SignatureChecksKindsCountAndNullability)
{
    struct Row {
        const char* name;
        Signature signature;
        ValueList values;
        bool fits;
    };
    const Row rows[] = {
        {"exact kinds", {Arg::Bytes, Arg::Int}, {Value(Bytes{1}), Value(3)}, true},
        {"bool is not int", {Arg::Int}, {Value(true)}, false},
        {"int is not bool", {Arg::Bool}, {Value(1)}, false},
        {"string is not bytes", {Arg::Bytes}, {Value("x")}, false},
        {"null refused when not nullable", {Arg::String}, {Value()}, false},
        {"null taken when nullable", {Arg::nullable(Arg::Bytes)}, {Value()}, true},
        {"nullable still checks kind", {Arg::nullable(Arg::Bytes)}, {Value(1)}, false},
        {"any takes everything", {Arg::Any, Arg::Any}, {Value(), Value(ValueMap{})}, true},
        {"too few", {Arg::Int, Arg::Int}, {Value(1)}, false},
        {"too many", {}, {Value(1)}, false},
        {"endpoint", {Arg::Endpoint}, {Value(Endpoint::random())}, true},
    };
    // check returns an empty result when the values fit and a non-empty one otherwise, so
    // emptiness is compared with the expected outcome.
    for (const Row& row : rows)
        EXPECT_EQ(MethodSpec::check(row.signature, row.values).empty(), row.fits) << row.name;
}

TEST(XpcInterface, IncludeCombinesProtocols)
{
    Interface user("VELHelperToolProtocolUser");
    user.method("startVpnServiceWithReply:", {}, {Arg::Bool});
    Interface service("VELHelperToolProtocolService");
    service.include(user).oneWay("stopVpn", {});
    // find gives null for an unknown selector, so this has to stop the test before the pointer is
    // used.
    ASSERT_NE(service.find("startVpnServiceWithReply:"), nullptr);
    EXPECT_TRUE(service.find("startVpnServiceWithReply:")->hasReply);
    ASSERT_NE(service.find("stopVpn"), nullptr);
    EXPECT_FALSE(service.find("stopVpn")->hasReply);
    // Including works one way: what service adds does not appear in user.
    EXPECT_EQ(user.find("stopVpn"), nullptr);
}
