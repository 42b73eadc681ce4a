// The request hash against the openssl tool's MD5 of the same inputs, and
// the request's method, headers and short name.
#include "engine/provisioning/HttpSession.h"
#include "engine/provisioning/ProvisioningRequest.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

namespace {

// Feeds the text to the tool on stdin. With -r the digest comes first on the output line, so its
// first 32 characters are the 128-bit MD5 in hex. If the tool prints nothing, substr yields an
// empty string and the comparison fails without throwing.
std::string opensslMd5(const std::string& text)
{
    const auto result = testsupport::run({"openssl", "dgst", "-md5", "-r"}, text);
    return result.out.substr(0, 32);
}

TEST(ProvisioningRequestHash, MatchesMd5OfMethodUrlBodyOrKeyAgentLanguageSalt)
{
    struct Row {
        const char* name;
        std::string url, ua, language, body, salt, key;
        // Written out by hand: method digit, URL, hash key or body, user agent, language and salt,
        // joined without separators. With key KEY the body {"a":1} drops out and the input ends in
        // KEYUAen.
        std::string expectedInput;
    };
    const std::string url = "https://b/vel-prov/0/a/config";
    const std::vector<Row> rows = {
        {"GET", url, "UA/1", "en;q=1.0", "", "", "", "0" + url + "UA/1en;q=1.0"},
        {"POST", url, "UA/1", "en", "{\"a\":1}", "", "", "1" + url + "{\"a\":1}UA/1en"},
        {"hash key stands in for the body", url, "UA", "en", "{\"a\":1}", "", "KEY", "1" + url + "KEYUAen"},
        {"salt", url, "UA", "en", "", "5e6f", "", "0" + url + "UAen5e6f"},
    };
    // The requests are only built and read here, not sent, so a null scheduler is enough.
    auto session = std::make_shared<Ombrix::VEL::HttpSession>();
    for (const auto& row : rows) {
        ProvisioningRequest request(nullptr, session, row.url, row.ua, row.language, row.body, row.salt, row.key);
        EXPECT_EQ(request.requestHash(), opensslMd5(row.expectedInput)) << row.name;
        // An empty body means method 0, any other 1, the same digit that opens the hash input.
        EXPECT_EQ(request.method(), row.body.empty() ? 0u : 1u) << row.name;
    }
    // Inputs that must tell requests apart.
    ProvisioningRequest plain(nullptr, session, url, "UA", "en", "{}");
    EXPECT_NE(plain.requestHash(), ProvisioningRequest(nullptr, session, url, "UA", "en", "{}", "salt").requestHash());
    // Both bodies are {}, so only the key can make these two differ.
    EXPECT_NE(ProvisioningRequest(nullptr, session, url, "UA", "en", "{}", "", "k1").requestHash(),
              ProvisioningRequest(nullptr, session, url, "UA", "en", "{}", "", "k2").requestHash());
}

TEST(ProvisioningRequestHash, OptionsCarryLanguageAndJsonContentType)
{
    auto session = std::make_shared<Ombrix::VEL::HttpSession>();
    ProvisioningRequest post(nullptr, session, "https://b/x", "UA", "de;q=1.0", "{\"k\":1}");
    auto& options = post.velRequest().options();
    EXPECT_EQ(options.method, Ombrix::VEL::HttpRequestOptions::Post);
    EXPECT_EQ(options.headers.at("Accept-Language"), "de;q=1.0");
    EXPECT_EQ(options.headers.at("Content-Type"), "application/json");
    EXPECT_EQ(std::string(options.body.begin(), options.body.end()), "{\"k\":1}");
    ProvisioningRequest get(nullptr, session, "https://b/x", "UA", "", "");
    EXPECT_EQ(get.velRequest().options().method, Ombrix::VEL::HttpRequestOptions::Get);
    EXPECT_EQ(get.velRequest().options().headers.count("Content-Type"), 0u);
    // at() throws for a missing key, so this also checks that an empty language still sets the
    // header.
    EXPECT_EQ(get.velRequest().options().headers.at("Accept-Language"), "");
}

// The name starts after the last slash, except that a trailing slash stays part of it: .../config/
// gives config/. Text without a slash comes back whole.
TEST(ProvisioningRequestHash, ShortNames)
{
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"https://b/vel-prov/0/a/client-config", "client-config"},
        {"https://b/vel-prov/0/a/config/", "config/"},
        {"x", "x"},
        {"noslash", "noslash"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ProvisioningRequest::shortName(row.first), row.second) << row.first;
}

} // namespace
