// Allocation-failure injection across runs of a real program: each call
// stack fails once, is remembered in the database, and passes next time.
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace {

// A newline at the end adds no empty element: "a\nb\n" gives two lines, and empty text gives none.
// The size can therefore be compared directly with the number of stored stacks.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

bool exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// The variable is removed from the child by default, so a value in the environment of the test run
// cannot switch the failures on. When the caller sets it, the removal list is emptied so that the
// value is not taken away again.
testsupport::RunResult runProbe(const std::string& workFolder, const std::map<std::string, std::string>& env)
{
    testsupport::RunOptions options;
    options.env = env;
    options.unsetEnv = {"OMMALLOC_FAILMODE"};
    options.timeout = std::chrono::seconds(20);
    if (env.count("OMMALLOC_FAILMODE"))
        options.unsetEnv.clear();
    return testsupport::run({OMTEST_MALLOCFAIL_PROBE, workFolder}, options);
}

TEST(MallocFailMode, EachCallStackFailsOnceAcrossRuns)
{
    testsupport::TempDir work;
    testsupport::TempDir database;
    const std::string db = database.file("ommallocfail.db");

    // The runs share one database and depend on their order: the first stores three stacks, the
    // later ones find them there. The line count stays at 3 because a known stack is not added
    // again.
    struct Run {
        const char* name;
        const char* expectedOutput;
        size_t expectedLines;
    } runs[] = {
        {"first run fails every new stack", "malloc=null calloc=null cmalloc=null\n", 3},
        {"second run passes the remembered stacks", "malloc=ok calloc=ok cmalloc=ok\n", 3},
        {"third run changes nothing", "malloc=ok calloc=ok cmalloc=ok\n", 3},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        auto result = runProbe(work.path(), {{"OMMALLOC_FAILMODE", database.path()}});
        ASSERT_FALSE(result.timedOut);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, run.expectedOutput);
        EXPECT_NE(result.err.find("OMMALLOC_FAILMODE enabled!\n"), std::string::npos);
        std::vector<std::string> stacks = lines(testsupport::readFile(db));
        ASSERT_EQ(stacks.size(), run.expectedLines);
        for (const std::string& stack : stacks) {
            EXPECT_FALSE(stack.empty());
            // Addresses move between runs; the text must not carry them.
            EXPECT_EQ(stack.find(" [0x"), std::string::npos) << stack;
            // The frames of the failure injection itself must be left out of the stored text.
            EXPECT_EQ(stack.find("om_mallocfail_backtrace_stacktrace"), std::string::npos) << stack;
            // Finding main shows that the trace reaches all the way up to the program's entry.
            EXPECT_NE(stack.find("main"), std::string::npos) << stack;
        }
        // The allocating calls must have different stacks; with equal ones, the first failure
        // would let the next call pass.
        EXPECT_NE(stacks[0], stacks[1]);
        EXPECT_NE(stacks[1], stacks[2]);
        EXPECT_FALSE(exists(work.file("ommallocfail.db"))) << "wrote into the working folder";
    }
}

TEST(MallocFailMode, OffWithoutTheEnvironmentAndWritesNothing)
{
    testsupport::TempDir work;
    // With an empty map runProbe removes the variable, so this covers the unset case whatever the
    // outer environment holds.
    auto result = runProbe(work.path(), {});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "malloc=ok calloc=ok cmalloc=ok\n");
    EXPECT_EQ(result.err.find("OMMALLOC_FAILMODE"), std::string::npos);
    EXPECT_FALSE(exists(work.file("ommallocfail.db")));
}

TEST(MallocFailMode, AValueThatIsNoFolderKeepsTheDatabaseInTheWorkingFolder)
{
    testsupport::TempDir work;
    // The value "1" still switches the failures on. As it names no folder, it cannot say where the
    // database goes.
    auto result = runProbe(work.path(), {{"OMMALLOC_FAILMODE", "1"}});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "malloc=null calloc=null cmalloc=null\n");
    EXPECT_EQ(lines(testsupport::readFile(work.file("ommallocfail.db"))).size(), 3u);
}

TEST(MallocFailMode, AnOverlongDatabaseLineStopsLoadingWithAMessage)
{
    testsupport::TempDir work;
    testsupport::TempDir database;
    // A line of 5000 characters does not fit into the 4096 byte buffer that the message names.
    ASSERT_TRUE(testsupport::writeFile(database.file("ommallocfail.db"), std::string(5000, 'x') + "\n"));
    auto result = runProbe(work.path(), {{"OMMALLOC_FAILMODE", database.path()}});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("om_mallocfail_file_load: buffer too short for loading stackframes (4096 bytes)"),
              std::string::npos)
        << result.err;
    // The unreadable database does not stop the probe: no stack is known, so all three allocations
    // fail as in a first run.
    EXPECT_EQ(result.out, "malloc=null calloc=null cmalloc=null\n");
}

} // namespace
