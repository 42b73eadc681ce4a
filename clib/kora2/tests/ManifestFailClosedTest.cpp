// Fail closed: mutations of a valid signed manifest (bytes flipped or
// replaced, pieces cut or repeated, truncation, huge length prefixes, deep
// nesting) are refused whenever they touch the signed parts, and no
// mutation anywhere crashes, hangs or reads outside the file (the sanitizer
// build runs the same test). A fixed seed makes a failure repeat.
#include "clib/kora2/tests/ManifestTestKit.h"
#include "kora2/kora2manifest.h"

#include <random>

namespace kora2test {
namespace {

const char kManifestName[] = "tavelo-mac.mf";

class ManifestFailClosedTest : public ManifestStoreTest {
protected:
    int verify()
    {
        int err = -1;
        Kora2ManifestStruct* manifest = kora2_manifest_context_create(context, folder->path().c_str(),
                                                                      folder->file(kManifestName).c_str(),
                                                                      "(update tavelo)", &err);
        if (!manifest)
            return -1;
        kora2_ignore_filename(manifest, kManifestName);
        const int result = kora2_verify_manifest(manifest, 0, 0);
        kora2_manifest_context_destroy(manifest);
        return result;
    }

    size_t pick(size_t bound) { return bound == 0 ? 0 : std::uniform_int_distribution<size_t>(0, bound - 1)(random); }

    // A mutation inside [from, to) of the text (never the text itself).
    std::string mutate(const std::string& original, size_t from, size_t to)
    {
        for (;;) {
            std::string text = original;
            const size_t at = from + pick(to - from);
            const size_t length = 1 + pick(std::min<size_t>(120, to - at));
            switch (pick(7)) {
            case 0: text[at] ^= static_cast<char>(1u << pick(8)); break;
            case 1: text[at] = static_cast<char>(pick(256)); break;
            case 2: text.erase(at, length); break;
            case 3: text.insert(at, original.substr(at, length)); break;
            case 4: text.resize(at); break;
            case 5: {
                const size_t colon = text.find(':', at);
                if (colon == std::string::npos || colon >= to)
                    break;
                size_t start = colon;
                while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9')
                    --start;
                static const char* const lengths[] = {"4294967295", "99999999999999999999", "8193", "2147483648"};
                text.replace(start, colon - start, lengths[pick(4)]);
                break;
            }
            default: text.insert(at, std::string(1 + pick(300), '(')); break;
            }
            if (text != original)
                return text;
        }
    }

    std::unique_ptr<testsupport::TempDir> folder;
    std::mt19937 random{0x6d616e69};
};

TEST_F(ManifestFailClosedTest, MutatedManifestsAreRefusedOrHarmless)
{
    const char* const cases[] = {"valid", "crl_valid"};
    int refused = 0;
    int total = 0;
    for (const char* name : cases) {
        SCOPED_TRACE(name);
        folder.reset(new testsupport::TempDir("kora2-mutated"));
        copyTree(manifestFixture(std::string("cases/") + name), folder->path());
        const std::string path = folder->file(kManifestName);
        const std::string original = testsupport::readFile(path);
        ASSERT_EQ(verify(), 0) << context->telemetry;
        const size_t crl = original.find("(3:crl");
        const size_t body = original.find("(4:body(12:random-token");
        ASSERT_NE(crl, std::string::npos);
        ASSERT_NE(body, std::string::npos);
        for (int i = 0; i < 700; ++i) {
            // Mostly the signed parts (header and signature block, body),
            // sometimes the CRL section, which is not signed by the manifest.
            const int part = i % 7;
            const bool signedPart = part != 6;
            const size_t from = part < 3 ? 0 : (part < 6 ? body : crl);
            const size_t to = part < 3 ? crl : (part < 6 ? original.size() : body);
            const std::string text = mutate(original, from, to);
            ASSERT_TRUE(testsupport::writeFile(path, text));
            const int result = verify();
            ++total;
            if (signedPart) {
                ASSERT_NE(result, 0) << name << " mutation " << i << " of the signed part verified";
                ++refused;
            }
        }
        ASSERT_TRUE(testsupport::writeFile(path, original));
        EXPECT_EQ(verify(), 0) << "the original still verifies";
    }
    EXPECT_EQ(total, 1400);
    EXPECT_EQ(refused, 1200);
}

TEST_F(ManifestFailClosedTest, RepeatedOrMissingCertificatePairsAreRefused)
{
    folder.reset(new testsupport::TempDir("kora2-mutated"));
    copyTree(manifestFixture("cases/valid"), folder->path());
    const std::string path = folder->file(kManifestName);
    const std::string original = testsupport::readFile(path);
    // The pairs of the signature block: object certificate, its signature,
    // the publisher certificate and its signature.
    std::vector<size_t> certs;
    for (size_t at = original.find("(4:cert"); at != std::string::npos; at = original.find("(4:cert", at + 1))
        certs.push_back(at);
    ASSERT_EQ(certs.size(), 2u);
    const size_t blockEnd = original.find(")(3:crl");
    const std::string objectPair = original.substr(certs[0], certs[1] - certs[0]);
    const std::string secondPair = original.substr(certs[1], blockEnd - certs[1]);
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"object pair twice", original.substr(0, certs[1]) + objectPair + original.substr(certs[1])},
        {"object pair only", original.substr(0, certs[1]) + original.substr(blockEnd)},
        {"pairs swapped", original.substr(0, certs[0]) + secondPair + objectPair + original.substr(blockEnd)},
        {"publisher pair first twice",
         original.substr(0, certs[0]) + secondPair + secondPair + original.substr(blockEnd)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testsupport::writeFile(path, c.text));
        EXPECT_NE(verify(), 0);
    }
    // A certificate named twice is refused even where the chain would
    // still lead to the trusted key.
    ASSERT_TRUE(testsupport::writeFile(path, original.substr(0, blockEnd) + secondPair + original.substr(blockEnd)));
    EXPECT_EQ(verify(), KORA2_ERR_INVALID_SEQUENCE);
    ASSERT_TRUE(testsupport::writeFile(path, original));
    EXPECT_EQ(verify(), 0);
}

} // namespace
} // namespace kora2test
