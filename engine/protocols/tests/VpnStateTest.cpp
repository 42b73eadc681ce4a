// The VPN state's numbers are a contract with every client: each state keeps
// its number on the wire and in log lines.
#include "engine/protocols/VELVpnState.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(VpnState, EachStateKeepsItsClientNumberOnTheWireAndInText)
{
    const struct Row {
        VELVpnState state;
        int32_t wire;
    } rows[] = {
        {VELVpnState::VpnError, 4001},      {VELVpnState::VpnNotStarted, 4002}, {VELVpnState::VpnConnecting, 4003},
        {VELVpnState::VpnOff, 4004},        {VELVpnState::VpnConnected, 4005},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.wire);
        EXPECT_EQ(vpnStateWireValue(row.state), row.wire);
        std::ostringstream text;
        text << "state:" << row.state;
        EXPECT_EQ(text.str(), "state:" + std::to_string(row.wire));
    }
}
