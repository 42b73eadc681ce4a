// Removal below a folder that another user controls: a link planted at any
// level of the path, or inside the tree, is removed as a link and what it
// points at stays.
#include "platform/directory/TreeRemoval.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;
using Outcome = OM::TreeRemovalResult::Outcome;
using testsupport::TempDir;

const std::vector<std::string> kPath = {"Library", "Application Support", "Ombrix", "Support"};

// A home folder and, beside it, a folder the link targets point at, which
// must come through every removal unchanged.
class TreeRemovalTest : public ::testing::Test {
protected:
    std::string home() const { return m_dir.file("home"); }
    std::string elsewhere() const { return m_dir.file("elsewhere"); }
    // elsewhere/<relative>/keep.txt, the victim a link would redirect to.
    std::string plantVictim(const std::string& relative) const
    {
        const std::string folder = m_dir.makeDirs("elsewhere/" + relative);
        testsupport::writeFile(folder + "/keep.txt", "keep");
        return folder + "/keep.txt";
    }
    TempDir m_dir{"tree-removal"};
};

bool isLinkOrAnything(const std::string& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

TEST_F(TreeRemovalTest, LinksAtEveryLevelAreRemovedAsLinks)
{
    // Each row plants a link in place of one component of the path (the
    // last one included) pointing at a copy of the rest of the path.
    for (size_t level = 0; level < kPath.size(); ++level) {
        SCOPED_TRACE("link at " + kPath[level]);
        fs::remove_all(home());
        fs::remove_all(elsewhere());
        fs::create_directories(home());
        std::string below;
        for (size_t i = level + 1; i < kPath.size(); ++i)
            below += (below.empty() ? "" : "/") + kPath[i];
        const std::string victim = plantVictim(below);
        std::string linkAt = home();
        for (size_t i = 0; i < level; ++i)
            linkAt += "/" + kPath[i];
        fs::create_directories(linkAt);
        linkAt += "/" + kPath[level];
        fs::create_directory_symlink(elsewhere(), linkAt);

        const OM::TreeRemovalResult result = OM::removeTreeBelow(home(), kPath);
        EXPECT_EQ(result.outcome, Outcome::Removed) << result.error;
        EXPECT_FALSE(isLinkOrAnything(linkAt));
        EXPECT_EQ(testsupport::readFile(victim), "keep");
    }
}

TEST_F(TreeRemovalTest, TreeGoesWithItsContentsButNotWhatItsLinksPointAt)
{
    const std::string victim = plantVictim("inner");
    const std::string support = m_dir.makeDirs("home/Library/Application Support/Ombrix/Support/a/b");
    testsupport::writeFile(support + "/file", "x");
    fs::create_directory_symlink(elsewhere(), support + "/to-elsewhere");
    fs::create_symlink(victim, support + "/to-file");
    ::mkfifo((support + "/fifo").c_str(), 0600);

    const OM::TreeRemovalResult result = OM::removeTreeBelow(home(), kPath);
    EXPECT_EQ(result.outcome, Outcome::Removed) << result.error;
    EXPECT_FALSE(isLinkOrAnything(home() + "/Library/Application Support/Ombrix/Support"));
    EXPECT_TRUE(fs::is_directory(home() + "/Library/Application Support/Ombrix"));
    EXPECT_EQ(testsupport::readFile(victim), "keep");
}

TEST_F(TreeRemovalTest, NothingToRemoveChangesNothing)
{
    const struct {
        const char* name;
        std::function<void()> plant;
        Outcome expected;
        std::string survivor; // a file that must still be there, with "keep"
    } rows[] = {
        {"missing component", [&] { m_dir.makeDirs("home/Library"); }, Outcome::Absent, ""},
        {"plain file where a folder should be",
         [&] {
             m_dir.makeDirs("home/Library");
             testsupport::writeFile(home() + "/Library/Application Support", "keep");
         },
         Outcome::Absent, home() + "/Library/Application Support"},
        {"start folder is a link",
         [&] {
             plantVictim("Library/Application Support/Ombrix/Support");
             fs::create_directory_symlink(elsewhere(), home());
         },
         Outcome::Absent, elsewhere() + "/Library/Application Support/Ombrix/Support/keep.txt"},
        {"start folder missing", [] {}, Outcome::Absent, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // remove_all takes a link as itself and a folder with its contents.
        fs::remove_all(home());
        fs::remove_all(elsewhere());
        row.plant();
        const OM::TreeRemovalResult result = OM::removeTreeBelow(home(), kPath);
        EXPECT_EQ(result.outcome, row.expected) << result.error;
        if (!row.survivor.empty()) {
            EXPECT_EQ(testsupport::readFile(row.survivor), "keep");
        }
    }
}

TEST_F(TreeRemovalTest, ComponentsThatCouldClimbOutAreRefused)
{
    m_dir.makeDirs("home/Library");
    const std::string victim = plantVictim("x");
    for (const std::vector<std::string>& components :
         {std::vector<std::string>{"Library", ".."}, std::vector<std::string>{"..", "elsewhere"},
          std::vector<std::string>{"Library/../../elsewhere"}, std::vector<std::string>{"."},
          std::vector<std::string>{""}, std::vector<std::string>{}}) {
        const OM::TreeRemovalResult result = OM::removeTreeBelow(home(), components);
        EXPECT_EQ(result.outcome, Outcome::Failed);
    }
    EXPECT_TRUE(fs::is_directory(home() + "/Library"));
    EXPECT_EQ(testsupport::readFile(victim), "keep");
}

TEST_F(TreeRemovalTest, EmptyFolderIsRemovedOnlyWhenEmpty)
{
    const std::vector<std::string> ombrix = {"Library", "Application Support", "Ombrix"};
    m_dir.makeDirs("home/Library/Application Support/Ombrix/Other");
    EXPECT_EQ(OM::removeEmptyFolderBelow(home(), ombrix).outcome, Outcome::NotEmpty);
    EXPECT_TRUE(fs::is_directory(home() + "/Library/Application Support/Ombrix/Other"));

    fs::remove(home() + "/Library/Application Support/Ombrix/Other");
    EXPECT_EQ(OM::removeEmptyFolderBelow(home(), ombrix).outcome, Outcome::Removed);
    EXPECT_FALSE(fs::exists(home() + "/Library/Application Support/Ombrix"));
    EXPECT_EQ(OM::removeEmptyFolderBelow(home(), ombrix).outcome, Outcome::Absent);

    // A link there goes as a link, however full its target is.
    const std::string victim = plantVictim("full");
    fs::create_directory_symlink(elsewhere() + "/full", home() + "/Library/Application Support/Ombrix");
    EXPECT_EQ(OM::removeEmptyFolderBelow(home(), ombrix).outcome, Outcome::Removed);
    EXPECT_FALSE(isLinkOrAnything(home() + "/Library/Application Support/Ombrix"));
    EXPECT_EQ(testsupport::readFile(victim), "keep");
}

} // namespace
