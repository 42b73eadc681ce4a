// Stream strings against python3's utf-16-be encoding, and the memory buffer.
#include "common/VELStreamString.h"
#include "common/VELWriteMemBuf.h"
#include "common/Log.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The expected record, built by python3 from the same text.
std::string pythonRecord(const std::string& utf8)
{
    // The length that struct.pack writes counts encoded bytes, not characters, as a four-byte
    // big-endian number: "caf\xc3\xa9" is four UTF-16 units, so its record starts with 8. The
    // utf-16-be codec adds no byte order mark, and the binary buffers keep Python from translating
    // newlines or applying a locale encoding.
    const char* script =
        "import sys,struct\n"
        "t=sys.stdin.buffer.read().decode('utf-8')\n"
        "e=t.encode('utf-16-be')\n"
        "sys.stdout.buffer.write(struct.pack('>I',len(e))+e)\n";
    auto r = testsupport::run({"/usr/bin/python3", "-c", script}, utf8);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

TEST(StreamString, MatchesPythonUtf16BeAndRoundTrips)
{
    const std::vector<std::string> texts = {
        "", "A", "Home WiFi", "caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac",
        "\xf0\x9f\x98\x80", "mixed \xf0\x9f\x8c\x8d and \xe2\x82\xac",
    };
    for (const auto& text : texts) {
        std::ostringstream out;
        writeStringToStream(out, text);
        EXPECT_EQ(out.str(), pythonRecord(text)) << text;
        std::istringstream in(out.str());
        EXPECT_EQ(readStringFromStream(in), text);
        // Nothing may be left over: records can follow each other in one stream, so the reader has
        // to stop exactly at the end of its own.
        EXPECT_EQ(in.rdbuf()->in_avail(), 0);
    }
}

TEST(StreamString, KnownBytes)
{
    std::ostringstream out;
    writeStringToStream(out, "A");
    // The explicit size 6 is needed because the literal contains zero bytes, at which the plain
    // constructor would stop.
    EXPECT_EQ(out.str(), std::string("\x00\x00\x00\x02\x00\x41", 6));
    std::ostringstream empty;
    writeStringToStream(empty, "");
    EXPECT_EQ(empty.str(), std::string(4, '\0'));
}

TEST(StreamString, DamagedRecordsReadAsEmpty)
{
    std::vector<std::string> logged;
    OM::Log::setCallback([&](OM::LogLevel, const std::string&, const std::string& line) { logged.push_back(line); });
    struct Row {
        const char* name;
        std::string bytes;
        std::streamsize leftAfter;
        bool logsCorrupted;
    };
    // What stays unread differs by case. With length 3 and four bytes following, "abc" is consumed
    // and "Z" remains; with length 5 and only two bytes following, both remain. The even length
    // 0x1000 is also too long, yet there the rest is consumed and nothing is logged. "\x03" and
    // "abc" are separate literals because a hex escape would otherwise swallow the letters a to c
    // as further digits.
    const std::vector<Row> rows = {
        {"all-ones length consumes only the length", std::string("\xff\xff\xff\xff\x00\x41", 6), 2, false},
        {"odd length consumes its bytes", std::string("\x00\x00\x00\x03" "abc" "Z", 8), 1, true},
        {"odd length longer than the data", std::string("\x00\x00\x00\x05" "ab", 6), 2, true},
        {"two bytes are not a header", std::string("\x00\x01", 2), 2, false},
        {"length beyond the data", std::string("\x00\x00\x10\x00\x00\x41", 6), 0, false},
    };
    for (const auto& row : rows) {
        logged.clear();
        std::istringstream in(row.bytes);
        EXPECT_EQ(readStringFromStream(in), "") << row.name;
        EXPECT_EQ(in.rdbuf()->in_avail(), row.leftAfter) << row.name;
        EXPECT_EQ(!logged.empty() && logged[0] == "readStringFromStream: Corrupted string data", row.logsCorrupted)
            << row.name;
    }
    // The callback refers to the local vector, so it has to be removed before that vector goes out
    // of scope.
    OM::Log::setCallback({});
}

// Both directions substitute U+FFFD rather than failing. The unit D800 without its partner reads
// as EF BF BD, and the byte FF is written as the unit FFFD, giving three units and a length of 6.
TEST(StreamString, LoneSurrogateAndInvalidUtf8BecomeReplacement)
{
    std::istringstream lone(std::string("\x00\x00\x00\x02\xd8\x00", 6));
    EXPECT_EQ(readStringFromStream(lone), "\xef\xbf\xbd");
    std::ostringstream out;
    writeStringToStream(out, "a\xff" "b");
    EXPECT_EQ(out.str(), std::string("\x00\x00\x00\x06\x00" "a" "\xff\xfd\x00" "b", 10));
}

// Starting at 1000 bytes and growing by 1000, the buffer needs two steps to hold 2500, hence a
// size of 3000, while written() returns just the 2500 bytes put in. The pattern repeats every 251
// bytes, which does not divide 1000, so a block copied to the wrong step would show.
TEST(VELWriteMemBuf, GrowsInStepsAndKeepsData)
{
    VELWriteMemBuf buf(1000, 1000);
    std::ostream out(&buf);
    std::string data(2500, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i % 251);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    ASSERT_TRUE(out.good());
    EXPECT_EQ(buf.buffer().size(), 3000u);
    const auto written = buf.written();
    EXPECT_EQ(std::string(written.begin(), written.end()), data);
}

// The records take 14 and 8 bytes, so the growth at 8 falls inside the first and the growth at 16
// inside the second.
TEST(VELWriteMemBuf, StreamStringsInsideARecord)
{
    VELWriteMemBuf buf(8, 8);
    std::ostream out(&buf);
    writeStringToStream(out, "first");
    writeStringToStream(out, "\xf0\x9f\x98\x80");
    const auto bytes = buf.written();
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(readStringFromStream(in), "first");
    EXPECT_EQ(readStringFromStream(in), "\xf0\x9f\x98\x80");
}

} // namespace
