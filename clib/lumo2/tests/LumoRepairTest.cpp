// Verification and repair: digests are lower-case text of 64 digits (an
// upper-case one never matches, a longer one matches with a warning, the
// size must agree too), and om_lumo2_verify_and_repair_utf8 fetches broken
// files by digest from the fake update server, leaving nothing half-fetched
// and asking for nothing but a digest.
#include "clib/lumo2/tests/ArchiveReader.h"
#include "clib/lumo2/tests/LumoFixture.h"
#include "clib/lumo2/tests/UpdateServer.h"
#include "clib/tests/LogCapture.h"
#include "om/omerror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace {

using namespace lumotest;

using LumoVerify = LumoContext;

TEST_F(LumoVerify, DigestsAreLowerCaseTextAndTheSizeMustAgree)
{
    const std::string content = "some file content";
    const std::string digest = sha256Text(content);
    std::string upper = digest;
    // The parameter is unsigned char because toupper is undefined for negative values other than
    // EOF, which a plain char could hold.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    struct Row {
        const char* name;
        std::string sha256;
        int64_t size;
        int verified;
        std::string message; // logged, when not empty
    };
    // The content is 17 bytes long. With 65 characters the first 64 are compared and the extra one
    // only causes a warning, while 63 can never match. The size is a second condition: in the last
    // row the digest is right, but 18 is not 17 and the file is rejected.
    const Row rows[] = {
        {"the digest and the size", digest, 17, 0, ""},
        {"an upper-case digest", upper, 17, -1, "the digest of 'f' does not match"},
        {"65 characters", digest + "0", 17, 0,
         "The expected digest contains more than 64 hex digits: '" + digest + "0'"},
        {"63 characters", digest.substr(0, 63), 17, -1, ""},
        {"the right digest with another size", digest, 18, -1,
         "the digest of 'f' matches but the file size 17 does not match the expected size 18 in the metadata, "
         "rejecting the file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string header = headerJson("stable", 1, "ck",
                                              R"([{"filename": "f", "size": )" + std::to_string(row.size) +
                                                  R"(, "sha256": ")" + row.sha256 + "\"}]");
        Reader reader(lumo2.get(), header);
        // The digest and the byte count are filled in by hand, as if the file had just been
        // unpacked, so the check can be tested without an archive. The digest must be finalized
        // before it can be compared.
        om_sha256_init(reader.download->sha256);
        om_sha256_update(reader.download->sha256, content.data(), content.size());
        om_sha256_finalize(reader.download->sha256);
        reader.download->filebytes = static_cast<int64_t>(content.size());
        // The header lists a single file, so the first list entry is the one under test.
        auto* file = reinterpret_cast<om_lumo2_file*>(reader.header->files.first);
        clibtest::LogCapture log;
        EXPECT_EQ(om_lumo2_sha256_verify(reader.download, file), row.verified);
        // The outcome is also kept in the file entry, so it has to agree with the returned value.
        EXPECT_EQ(file->verified, row.verified == 0 ? 1 : 0);
        if (!row.message.empty()) {
            EXPECT_TRUE(log.has(row.message)) << log.all();
        }
    }
}

class LumoRepair : public LumoContext {
protected:
    // Version 4 is installed with both files intact and matching the header, so each test starts
    // from a state that needs no repair and then damages what it wants. File b lies in the
    // subfolder "sub", which covers the "path" part of an entry.
    void SetUp() override
    {
        LumoContext::SetUp();
        ASSERT_TRUE(server.running());
        ASSERT_EQ(om_lumo2_set_url_utf8(lumo2.get(), server.base().c_str()), 0);
        const std::string files = R"([{"filename": "a", "size": 5, "sha256": ")" + sha256Text(a) +
                                  R"("}, {"filename": "b", "path": ["sub"], "size": 6, "sha256": ")" + sha256Text(b) +
                                  "\"}]";
        writeChannelFile("stable", "header.json", headerJson("stable", 4, "ck", files));
        writeChannelFile("stable/4", "a", a);
        writeChannelFile("stable/4/sub", "b", b);
    }
    std::string fileB() const { return channelPath("stable", "4/sub/b"); }

    const std::string a = "alpha", b = "bravo!";
    UpdateServer server;
};

TEST_F(LumoRepair, ADamagedFileIsFetchedAgainByDigest)
{
    // OM_ERROR_EXISTS is the answer when all files are already right. In that case the server is
    // not contacted.
    EXPECT_EQ(om_lumo2_verify_and_repair_utf8(lumo2.get(), "stable"), OM_ERROR_EXISTS);
    EXPECT_TRUE(server.targets().empty());

    // The damaged text has the same 6 bytes as "bravo!" in length, so only the digest can reveal
    // it.
    ASSERT_TRUE(testsupport::writeFile(fileB(), "bravo?"));
    server.setScenario({{"/upd/f/" + sha256Text(b), {200, b, {}}}});
    EXPECT_EQ(om_lumo2_verify_and_repair_utf8(lumo2.get(), "stable"), 0);
    // File a is intact, so the digest of b is the one request.
    EXPECT_EQ(server.targets(), std::vector<std::string>{"/upd/f/" + sha256Text(b)});
    EXPECT_EQ(testsupport::readFile(fileB()), b);
    // The second run finds the repaired file in order and sends nothing, so the count of requests
    // stays at 1.
    EXPECT_EQ(om_lumo2_verify_and_repair_utf8(lumo2.get(), "stable"), OM_ERROR_EXISTS);
    EXPECT_EQ(server.targets().size(), 1u);
}

TEST_F(LumoRepair, AFetchThatFailsLeavesNoFile)
{
    struct Row {
        const char* name;
        Answer answer;
        int result;
    };
    // The first answer has 6 + 8 = 14 bytes and breaks the size limit of 6. The second has the
    // right length, so it is left to the digest to refuse it.
    const Row rows[] = {
        {"more bytes than the file's size", {200, b + "and more", {}}, OM_ERROR_WRITE},
        {"bytes of another file", {200, "bravo?", {}}, OM_ERROR_WRITE},
        {"not on the server", {404, "", {}}, OM_ERROR_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row before left no file, so the damaged one is written anew each time.
        ASSERT_TRUE(testsupport::writeFile(fileB(), "damaged"));
        server.setScenario({{"/upd/f/" + sha256Text(b), row.answer}});
        clibtest::LogCapture log;
        EXPECT_EQ(om_lumo2_verify_and_repair_utf8(lumo2.get(), "stable"), row.result);
        // Neither the fetched bytes nor the old damaged file may remain, as either could be taken
        // for a good one.
        EXPECT_NE(::access(fileB().c_str(), F_OK), 0);
        EXPECT_EQ(testsupport::readFile(channelPath("stable", "4/a")), a);
        if (row.result == OM_ERROR_NOT_FOUND) {
            EXPECT_TRUE(log.has("file " + sha256Text(b) + " was not present")) << log.all();
        } else {
            EXPECT_TRUE(log.has("the file '" + fileB() + "' being downloaded exceeded the expected length 6") ||
                        log.has("the digest of '" + fileB() + "' does not match"))
                << log.all();
        }
    }
}

TEST_F(LumoRepair, OnlyADigestOf64HexDigitsGoesIntoTheRequest)
{
    const std::string digest = sha256Text(b);
    const struct {
        const char* name;
        std::string sha256;
    } rows[] = {
        {"65 digits", digest + "0"},
        {"63 digits", digest.substr(0, 63)},
        {"a path of 64 characters", "../../" + digest.substr(6)},
        {"a letter that is no digit", digest.substr(0, 63) + "g"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string files = R"([{"filename": "a", "size": 5, "sha256": ")" + sha256Text(a) +
                                  R"("}, {"filename": "b", "path": ["sub"], "size": 6, "sha256": ")" + row.sha256 +
                                  "\"}]";
        writeChannelFile("stable", "header.json", headerJson("stable", 4, "ck", files));
        // The file has to be really damaged. With intact content the 65-digit text would pass
        // verification with a warning, and no fetch would be considered.
        ASSERT_TRUE(testsupport::writeFile(fileB(), "damaged"));
        clibtest::LogCapture log;
        EXPECT_EQ(om_lumo2_verify_and_repair_utf8(lumo2.get(), "stable"), OM_ERROR_INVALID_ARGUMENT);
        // The bad digest must be refused before anything is sent, so the server has seen no
        // request after any of the rows.
        EXPECT_EQ(server.targets(), std::vector<std::string>{});
        EXPECT_TRUE(log.has("the digest of 'b' is no SHA-256 text and cannot be asked for")) << log.all();
    }
}

} // namespace
