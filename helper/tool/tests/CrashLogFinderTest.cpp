// The crash finder's two text rules: the process name a report's file name
// gives, and the type and identifying lines a report is reduced to.
#include "helper/tool/CrashLogFinder.h"

#include <gtest/gtest.h>

namespace {

TEST(CrashLogFinderTest, TheProcessNameEndsBeforeTheSecondUnderscoreFromTheEnd)
{
    // A name with one underscore is cut there, and one with none comes back whole, extension
    // included. In "my_tool_2024-05-01-101010_host.crash" the last underscore stands before "host"
    // and the second from the end before the date, so the one inside "my_tool" survives. In "_x_y"
    // the cut falls at index 0 and leaves an empty name.
    const struct {
        const char* file;
        const char* name;
    } rows[] = {
        {"Tavelo_2024-05-01-101010_host.crash", "Tavelo"},
        {"my_tool_2024-05-01-101010_host.crash", "my_tool"},
        {"a__b.crash", "a"},
        {"single_part.crash", "single"},
        {"none.crash", "none.crash"},
        {"_", ""},
        {"_x_y", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(OMCrashFinder::processNameOf(row.file), row.name) << row.file;
}

TEST(CrashLogFinderTest, TheTypeIsTheLastTypeLineMet)
{
    // A kept report without a type line gets the type "crash". The text joins the kept lines with
    // newlines, dropping empty lines and the final newline. An empty line also ends a section,
    // which is why "2 d" and the late "abort" are not kept.
    const struct {
        const char* name;
        std::string report;
        bool kept;
        std::string type;
        std::string text;
    } rows[] = {
        {"no type line", "Process: x\nVersion: 1\n", true, "crash", "Process: x\nVersion: 1"},
        {"nothing identifying", "hello\nworld\n", false, "", ""},
        {"exception type, then the header's next line",
         "Exception Type: EXC\nApplication Specific Information:\nabort\n", true, "abort",
         "Exception Type: EXC\nApplication Specific Information:\nabort"},
        {"an empty line right after the header keeps the exception type",
         "Exception Type: EXC\nApplication Specific Information:\n\nabort\n", true, "Exception Type: EXC",
         "Exception Type: EXC\nApplication Specific Information:"},
        {"a later termination reason wins",
         "Application Specific Information:\nabort\n\nTermination Reason: SIGNAL 6\n", true,
         "Termination Reason: SIGNAL 6", "Application Specific Information:\nabort\nTermination Reason: SIGNAL 6"},
        {"the crashed thread's section up to its empty line",
         "Thread 0:\n0 a\n\nThread 1 Crashed:: q\n0 b\n1 c\n\n2 d\n", true, "crash", "Thread 1 Crashed:: q\n0 b\n1 c"},
        {"the first matching text decides (Exception before Library)",
         "Exception Codes: Library not loaded: x\n", true, "crash", "Exception Codes: Library not loaded: x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string type;
        std::string text;
        // A wrong result here ends the whole test, so later rows do not run.
        ASSERT_EQ(OMCrashFinder::reduce(row.report, type, text), row.kept);
        // For a report that is not kept, type and text are left unchecked.
        if (row.kept) {
            EXPECT_EQ(type, row.type);
            EXPECT_EQ(text, row.text);
        }
    }
}

} // namespace
