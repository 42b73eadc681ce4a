// The LAN discovery by broadcast, in two network namespaces this test makes
// and joins with a veth pair: the query to 255.255.255.255 leaves the
// client's namespace only towards the peer's, whose answer and archive
// bring the version. Both namespaces go when the test ends, also on failure.
#include "clib/lumo2/omlumo2_lanecho.h"
#include "clib/lumo2/tests/ArchiveKit.h"
#include "clib/lumo2/tests/LanechoPeer.h"
#include "clib/lumo2/tests/LumoFixture.h"
#include "om/omerror.h"
#include "tests/netns/NetNamespace.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace lumotest;
using testsupport::NetNamespace;

using LumoLanechoNetns = LumoContext;

TEST_F(LumoLanechoNetns, APeerInTheOtherNamespaceAnswersTheBroadcastAndDelivers)
{
    if (!NetNamespace::haveRoot())
        GTEST_SKIP() << "needs root for network namespaces";
    NetNamespace client, far;
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(far.ok());
    std::string err;
    ASSERT_TRUE(client.ip({"link", "add", "lc0", "type", "veth", "peer", "name", "lp0", "netns", far.name()}, &err))
        << err;
    ASSERT_TRUE(client.ip({"addr", "add", "10.213.7.1/24", "dev", "lc0"}, &err)) << err;
    ASSERT_TRUE(client.ip({"link", "set", "lc0", "up"}, &err)) << err;
    ASSERT_TRUE(far.ip({"addr", "add", "10.213.7.2/24", "dev", "lp0"}, &err)) << err;
    ASSERT_TRUE(far.ip({"link", "set", "lp0", "up"}, &err)) << err;
    // The limited broadcast leaves by the namespace's only link.
    ASSERT_TRUE(client.ip({"route", "add", "default", "dev", "lc0"}, &err)) << err;

    testsupport::TempDir work;
    const Version version{"stable", 2, "ck2",
                          {{"a.bin", {}, randomBytes(5000, 1)}, {"b.bin", {"sub"}, randomBytes(7000, 2)}}};
    writeTree(work.file("v2"), version);
    ::mkdir(work.file("h").c_str(), 0755);
    const Built built = makeArchive(work.file("h"), work.file("v2"), version, {});
    LanechoPeer peer({{"bind", "0.0.0.0"}, {"series", "stable"}, {"version", 2}, {"tree", work.file("v2")},
                      {"header", work.file("h/header.json")}},
                     far.name());
    ASSERT_TRUE(peer.running());
    ASSERT_EQ(om_lumo2_set_lanecho_utf8(lumo2.get(), 1, nullptr, static_cast<uint32_t>(peer.udpPort())), 0);
    om_lumo2_set_lanecho_wait(lumo2.get(), 0, 500000);
    om_lumo2_header* header = om_lumo2_header_parse(built.header.c_str());
    ASSERT_NE(header, nullptr);
    int result = -1;
    {
        NetNamespace::Enter inside(client);
        ASSERT_TRUE(inside.ok());
        result = om_lumo2_download_lanecho(lumo2.get(), header, nullptr);
    }
    om_lumo2_header_destroy(header);
    EXPECT_EQ(result, 0);
    ASSERT_GE(peer.datagrams(10), 1);
    EXPECT_EQ(peer.events().front().value("from", ""), "10.213.7.1");
    std::string why;
    EXPECT_TRUE(treeMatches(channelPath("stable", "2"), version, &why)) << why;
}

} // namespace
