// The engine's own log: whole messages either side of the short buffer, the
// narrow-string format, plain strings, the level filter and the default line.
#include "gui/render3d/tests/EngineLogRecorder.h"

#include "gui/render3d/OM3DLog.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace render3dtest {
namespace {

// Formats without the printf checks, as a caller writing "%hs" would.
void logUnchecked(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    OM3DLogV(OM3DLogLevelWarning, "Tag", format, args);
    va_end(args);
}

// Repeats a to z, so a cut, doubled or shifted piece of a long message shows up in the comparison.
std::string patterned(size_t length)
{
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

TEST(EngineLog, MessagesEitherSideOfTheShortBufferArriveWhole)
{
    // The lengths crowd around 128 bytes: 127 characters and their terminating zero just fill
    // them, 128 characters do not fit. 0 and 1000 cover the empty message and one far beyond.
    for (size_t length : {0u, 1u, 126u, 127u, 128u, 129u, 1000u}) {
        // A new recorder for each length, so exactly one record is expected every time.
        EngineLogRecorder log;
        const std::string body = patterned(length);
        OM3DLogInfo("OM3DRenderer", "%s", body.c_str());
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u) << length;
        EXPECT_EQ(records[0].level, OM3DLogLevelInfo);
        EXPECT_EQ(records[0].tag, "OM3DRenderer");
        EXPECT_EQ(records[0].message, body) << length;
    }
}

TEST(EngineLog, FormatsLikePrintfAndTakesNarrowStringsInEitherSpelling)
{
    EngineLogRecorder log;
    OM3DLogError("OMGL", "%s glGetError:0x%X", "bindTexture", 0x502u);
    OM3DLogFatal("T", "%d/%u/%f", -3, 7u, 0.5);
    logUnchecked("Failed to create shader %hs %hs", "a.vert", "b.frag");
    // Here `%%` is an escaped percent sign and `hs` plain text. Replacing every "%hs" blindly
    // would turn this into "100%%s stays" and lose the h.
    logUnchecked("100%%hs stays");
    const auto records = log.records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].message, "bindTexture glGetError:0x502");
    EXPECT_EQ(records[0].level, OM3DLogLevelError);
    EXPECT_EQ(records[1].message, "-3/7/0.500000");
    EXPECT_EQ(records[1].level, OM3DLogLevelFatal);
    EXPECT_EQ(records[2].message, "Failed to create shader a.vert b.frag");
    EXPECT_EQ(records[3].message, "100%hs stays");
}

TEST(EngineLog, PlainStringsAreDeliveredUnformatted)
{
    EngineLogRecorder log;
    // As formats these would be broken: `%d %s` and `%n` would read arguments that were never
    // passed, and "50%" ends in a lone percent sign.
    OM3DLogErrorString("T", "%d %s");
    OM3DLogDebugString("T", "50%");
    OM3DLogVerboseString("T", "%n");
    const auto records = log.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].message, "%d %s");
    EXPECT_EQ(records[0].level, OM3DLogLevelError);
    EXPECT_EQ(records[1].level, OM3DLogLevelDebug);
    EXPECT_EQ(records[2].message, "%n");
    EXPECT_EQ(records[2].level, OM3DLogLevelVerbose);
}

TEST(EngineLog, TraceIsSilentAndTheLevelFilters)
{
    EngineLogRecorder log;
    // Nothing arrives even though the level has not been touched yet.
    OM3DLogTrace("T", "%d", 1);
    OM3DLogTraceString("T");
    EXPECT_TRUE(log.records().empty());

    // The level is global to the process. It is put back before the next ASSERT, which would leave
    // the test early and keep later tests filtered.
    const int previous = om3dLogLevel;
    om3dLogLevel = OM3DLogLevelWarning;
    OM3DLogInfo("T", "info");
    OM3DLogDebugString("T", "debug");
    OM3DLogWarning("T", "warning");
    om3dLogLevel = previous;
    ASSERT_EQ(log.records().size(), 1u) << log.text();
    EXPECT_EQ(log.records()[0].message, "warning");
}

TEST(EngineLog, TheDefaultLineIsThreadLevelTagAndMessage)
{
    testing::internal::CaptureStdout();
    // Called directly, without a recorder, as the line goes to standard output.
    om3dDefaultLogCallback(OM3DLogLevelInfo, "OM3DRenderer", "pixelratio:2.000000");
    const std::string line = testing::internal::GetCapturedStdout();
    // The level digit follows the hexadecimal thread id with no space between: thread 0x7f10 would
    // print "0x7f104 OM3DRenderer: ...". The match covers the whole output, final newline
    // included.
    EXPECT_TRUE(std::regex_match(line, std::regex("0x[0-9a-f]+4 OM3DRenderer: pixelratio:2\\.000000\n"))) << line;
}

} // namespace
} // namespace render3dtest
