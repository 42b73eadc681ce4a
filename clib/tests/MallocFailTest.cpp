// Every allocation of the library's operations fails once, run after run,
// through the runtime's failure injection: each failure must be reported as
// a failure (never as a wrong success), and nothing may crash, or leak under
// the sanitizer build.
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

size_t lineCount(const std::string& text)
{
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

TEST(ClibMallocFail, EveryAllocationFailureIsReportedCleanly)
{
    testsupport::TempDir folder;
    testsupport::TempDir database;
    ASSERT_TRUE(testsupport::writeFile(folder.file("f"), "x"));
    ASSERT_EQ(::mkdir(folder.file("d").c_str(), 0755), 0);
    const std::string allOk = "json parse=ok\njson build=ok\nstring hash=ok\ntext utilities=ok\npath list=ok\n"
                              "pem=ok\nlisting=ok\nhttp=ok\n";

    testsupport::RunOptions options;
    options.env = {{"OMMALLOC_FAILMODE", database.path()}};
    options.timeout = std::chrono::seconds(20);
    size_t stacks = 0;
    int runs = 0;
    std::string last;
    // Each run fails the allocations whose call stacks are new; a run that
    // adds no stack has passed every one of them.
    for (; runs < 400; ++runs) {
        auto result = testsupport::run({OMTEST_MALLOCFAIL_PROBE, folder.path()}, options);
        ASSERT_FALSE(result.timedOut);
        ASSERT_EQ(result.exitCode, 0) << "run " << runs << ":\n" << result.out << result.err;
        last = result.out;
        const size_t now = lineCount(testsupport::readFile(database.file("ommallocfail.db")));
        if (now == stacks)
            break;
        stacks = now;
    }
    EXPECT_LT(runs, 400);
    EXPECT_GT(stacks, 40u) << "the operations allocate from many places";
    EXPECT_EQ(last, allOk);
}

} // namespace
