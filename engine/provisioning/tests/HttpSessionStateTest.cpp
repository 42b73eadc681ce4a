// The HTTPS session before any transfer: it refuses requests until it has a
// usable backend bundle, and reads a bundle past broken blocks and text.
#include "engine/provisioning/HttpSession.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Ombrix::VEL;

namespace {

// A self-signed CA certificate made by the openssl CLI; "" on failure.
std::string makeCa(const testsupport::TempDir& dir, const std::string& name)
{
    const auto made = testsupport::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                        dir.file(name + ".key"), "-subj", "/CN=" + name, "-days", "2", "-out",
                                        dir.file(name + ".pem")});
    return made.exitCode == 0 ? testsupport::readFile(dir.file(name + ".pem")) : std::string();
}

TEST(HttpSessionState, RefusesRequestsBeforeInitAndBadBundles)
{
    HttpSession session;
    EXPECT_FALSE(session.isInitialized());
    EXPECT_FALSE(session.queueRequest(std::make_shared<HttpRequest>()));
    EXPECT_FALSE(session.init(std::make_shared<HttpSessionConfiguration>(), "no certificate here"));
    EXPECT_FALSE(session.isInitialized());
    EXPECT_FALSE(session.queueRequest(std::make_shared<HttpRequest>()));
}

TEST(HttpSessionState, BundleParsingSkipsBrokenBlocksAndText)
{
    testsupport::TempDir dir("omvpn-bundle");
    const std::string a = makeCa(dir, "ca");
    const std::string b = makeCa(dir, "other-ca");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const std::string broken = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    HttpSession session;
    EXPECT_TRUE(session.initCACertificate("comment\n" + a + "between\n" + broken + b));
    EXPECT_FALSE(session.initCACertificate(broken));
    EXPECT_FALSE(session.initCACertificate(""));
}

} // namespace
