// The event cache: private folder and file, the byte bound that drops the
// oldest events first, and what survives a restart.
#include "upstream/framework/OMUEventCache.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The seq numbers the file holds, in order.
std::vector<uint64_t> seqsInFile(const std::string& path)
{
    std::vector<uint64_t> seqs;
    std::istringstream lines(testsupport::readFile(path));
    std::string line;
    while (std::getline(lines, line))
        seqs.push_back(nlohmann::json::parse(line).at("seq").get<uint64_t>());
    return seqs;
}

nlohmann::json record(int n, size_t padding = 0)
{
    return {{"n", n}, {"pad", std::string(padding, 'x')}};
}

class EventCacheTest : public ::testing::Test {
protected:
    std::string folder() const { return m_dir.file("upstream"); }
    std::string path() const { return folder() + "/DataPipeline.cache"; }
    OMUEventCache make(long long limit)
    {
        return OMUEventCache(path(), limit, [this](const std::string& m) { m_notes.push_back(m); });
    }
    bool noted(const std::string& text) const
    {
        for (const auto& n : m_notes)
            if (n.find(text) != std::string::npos)
                return true;
        return false;
    }

    testsupport::TempDir m_dir;
    std::vector<std::string> m_notes;
};

TEST_F(EventCacheTest, FolderAndFileArePrivateToTheUser)
{
    for (const bool folderExisted : {false, true}) {
        SCOPED_TRACE(folderExisted ? "folder made 0755 beforehand" : "no folder");
        std::filesystem::remove_all(folder());
        if (folderExisted) {
            ASSERT_EQ(::mkdir(folder().c_str(), 0755), 0);
        }
        auto cache = make(4096);
        ASSERT_TRUE(cache.open());
        ASSERT_TRUE(cache.append(record(1)));
        EXPECT_EQ(modeOf(folder()), 0700u);
        EXPECT_EQ(modeOf(path()), 0600u);
        EXPECT_EQ(seqsInFile(path()), std::vector<uint64_t>{1});
    }
}

TEST_F(EventCacheTest, OldestEventsAreDroppedFirstToStayWithinTheLimit)
{
    const long long limit = 2048;
    auto cache = make(limit);
    ASSERT_TRUE(cache.open());
    for (int n = 1; n <= 20; ++n) {
        ASSERT_TRUE(cache.append(record(n, 300)));
        EXPECT_LE(cache.bytes(), limit) << n;
    }
    const std::vector<uint64_t> kept = seqsInFile(path());
    ASSERT_FALSE(kept.empty());
    EXPECT_LT(kept.size(), 20u);
    // A run of the newest, ending with the last one.
    EXPECT_EQ(kept.back(), 20u);
    for (size_t i = 1; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], kept[i - 1] + 1);
    EXPECT_EQ(cache.count(), kept.size());
    EXPECT_LE(static_cast<long long>(testsupport::readFile(path()).size()), limit);
    EXPECT_TRUE(noted("oldest events")) << "dropping is reported";
}

TEST_F(EventCacheTest, AnEventLargerThanTheLimitIsRefusedAndTheCacheKept)
{
    auto cache = make(1024);
    ASSERT_TRUE(cache.open());
    ASSERT_TRUE(cache.append(record(1)));
    ASSERT_TRUE(cache.append(record(2)));
    EXPECT_FALSE(cache.append(record(3, 2000)));
    EXPECT_EQ(seqsInFile(path()), (std::vector<uint64_t>{1, 2}));
    EXPECT_TRUE(noted("refused an event of"));
}

TEST_F(EventCacheTest, EntriesSurviveARestartAndAreRemovedBySeq)
{
    {
        auto cache = make(8192);
        ASSERT_TRUE(cache.open());
        for (int n = 1; n <= 4; ++n)
            ASSERT_TRUE(cache.append(record(n)));
    }
    // A line from a crash in the middle of an older format is skipped.
    {
        std::string text = testsupport::readFile(path());
        ASSERT_TRUE(testsupport::writeFile(path(), text + "{torn\n"));
    }
    auto cache = make(8192);
    ASSERT_TRUE(cache.open());
    EXPECT_TRUE(noted("1 unreadable lines"));
    ASSERT_EQ(cache.count(), 4u);
    const auto batch = cache.front(2);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0].seq, 1u);
    EXPECT_EQ(nlohmann::json::parse(batch[1].line).at("n"), 2);
    ASSERT_TRUE(cache.append(record(5)));
    cache.remove({batch[0].seq, batch[1].seq, 99});
    EXPECT_EQ(seqsInFile(path()), (std::vector<uint64_t>{3, 4, 5})) << "new seq after the old ones";
}

// A file whose numbers repeat, fall or near the top of their range (edited
// by hand, or damaged) is numbered anew where it must be: numbers rise from
// the oldest entry to the newest, so an upload removes only what it sent
// and a flush up to the newest number covers every entry.
TEST_F(EventCacheTest, NumbersThatRepeatOrFallAreGivenNewOnes)
{
    ::mkdir(folder().c_str(), 0700);
    ASSERT_TRUE(testsupport::writeFile(path(), "{\"n\":1,\"seq\":5}\n{\"n\":2,\"seq\":5}\n{\"n\":3,\"seq\":2}\n"
                                               "{\"n\":4,\"seq\":18446744073709551615}\n{\"n\":5,\"seq\":40}\n"));
    auto cache = make(8192);
    ASSERT_TRUE(cache.open());
    EXPECT_EQ(seqsInFile(path()), (std::vector<uint64_t>{5, 6, 7, 8, 40}));
    EXPECT_EQ(cache.firstSeq(), 5u);
    EXPECT_EQ(cache.lastSeq(), 40u);
    ASSERT_TRUE(cache.append(record(6)));
    EXPECT_EQ(cache.lastSeq(), 41u);
    // The first entry's upload takes only the first entry.
    cache.remove({cache.front(1).at(0).seq});
    EXPECT_EQ(seqsInFile(path()), (std::vector<uint64_t>{6, 7, 8, 40, 41}));
    EXPECT_EQ(nlohmann::json::parse(cache.front(1).at(0).line).at("n"), 2);
}

TEST_F(EventCacheTest, ALeftoverLargerThanANewLimitIsCutToIt)
{
    {
        auto cache = make(8192);
        ASSERT_TRUE(cache.open());
        for (int n = 1; n <= 10; ++n)
            ASSERT_TRUE(cache.append(record(n, 200)));
    }
    auto cache = make(1024);
    ASSERT_TRUE(cache.open());
    EXPECT_LE(cache.bytes(), 1024);
    const auto kept = seqsInFile(path());
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), 10u);
}

} // namespace
