// The wide-string, buffer and file layer: the byte cursor, whole-file
// loading with its size limit, the glob directory reader, UTF-8 and wide
// conversion against python3's codecs, joins, path components and the thin
// file, directory and time wrappers.
#include "clib/tests/HexText.h"
#include "om/omsysutil.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace OMsysutil;
using testsupport::TempDir;

// The text is copied before the converted array is given back. om_atof_free also wants the
// original pointer, so narrow must stay unchanged between the two calls.
std::wstring wide(const std::string& narrow)
{
    wchar_t* converted = om_atof(narrow.c_str());
    std::wstring result(converted);
    om_atof_free(narrow.c_str(), converted);
    return result;
}

// The array comes from new[] and is not released here: callers free only the OmBuffer, with
// om_buffer_free. No NUL is added, so the cursor has to rely on the length it is given.
OmBuffer* cursorOver(const std::string& bytes)
{
    auto* data = new unsigned char[bytes.size()];
    std::memcpy(data, bytes.data(), bytes.size());
    return om_buffer_wrap(data, static_cast<int>(bytes.size()));
}

// One call on the cursor, with its return value and the absolute position expected afterwards. For
// Char the result is the byte itself.
struct Step {
    const char* name;
    std::function<int(OmBuffer&)> run;
    int result;
    int position;
};

// Runs the steps on one buffer, so each starts where the one before it stopped. A failed
// expectation does not end the run, and one wrong position can therefore make later steps fail
// too; look at the first failure.
void play(OmBuffer& buffer, const std::vector<Step>& steps)
{
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.run(buffer), step.result);
        EXPECT_EQ(buffer.position, step.position);
    }
}

TEST(ClibByteCursor, SeekCharAndReadStayInsideTheData)
{
    OmBuffer* buffer = cursorOver("0123456789");
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->length, 10);
    char copied[8] = {};
    // Seek takes its offset from the start in mode 1, from the position in mode 0, and backwards
    // from the end in mode 2: of 10 bytes, Seek(10, 2) gives 0 and Seek(0, 2) gives 10. The length
    // itself is a valid position, but nothing can be read there. A refused call leaves the
    // position alone, including the relative seek whose sum, 10 + 2147483647, would not fit an
    // int.
    play(*buffer, {
        {"seek from the start", [](OmBuffer& b) { return b.Seek(8, 1); }, 0, 8},
        {"read past the end copies what is left",
         [&](OmBuffer& b) { return b.Read(copied, 5, true); }, 2, 10},
        {"char at the end", [](OmBuffer& b) { return b.Char(true); }, -1, 10},
        {"read at the end", [&](OmBuffer& b) { return b.Read(copied, 1, true); }, -1, 10},
        {"seek beyond the length", [](OmBuffer& b) { return b.Seek(11, 1); }, -1, 10},
        {"seek back from the position", [](OmBuffer& b) { return b.Seek(-1, 0); }, 0, 9},
        {"seek from the end to the start", [](OmBuffer& b) { return b.Seek(10, 2); }, 0, 0},
        {"seek before the start", [](OmBuffer& b) { return b.Seek(-1, 7); }, -1, 0},
        {"char without advancing", [](OmBuffer& b) { return b.Char(false); }, '0', 0},
        {"char advancing", [](OmBuffer& b) { return b.Char(true); }, '0', 1},
        {"read without advancing", [&](OmBuffer& b) { return b.Read(copied, 3, false); }, 3, 1},
        {"read into no buffer", [](OmBuffer& b) { return b.Read(nullptr, 3, true); }, -1, 1},
        {"seek from the end with 0 reaches the end", [](OmBuffer& b) { return b.Seek(0, 2); }, 0, 10},
        {"seek to the length itself", [](OmBuffer& b) { return b.Seek(10, 1); }, 0, 10},
        {"a huge relative seek does not wrap", [](OmBuffer& b) { return b.Seek(2147483647, 0); }, -1, 10},
        {"wrapping twice", [](OmBuffer& b) { return b.Wrap(nullptr, 0); }, KORA2_ERR_INVALID_DATA, 10},
    });
    // The first read put "89" here. The last one that copied started at position 1 without
    // advancing, and the refused reads after it must not have touched the result.
    EXPECT_EQ(std::string(copied, 3), "123");
    om_buffer_free(buffer);

    // Nothing was ever wrapped here. Even a seek to 0, which is valid on a buffer with data, must
    // fail, and Expect reports a parameter error where the others give -1.
    OmBufferInt empty;
    play(empty, {
        {"seek without data", [](OmBuffer& b) { return b.Seek(0, 1); }, -1, 0},
        {"char without data", [](OmBuffer& b) { return b.Char(true); }, -1, 0},
        {"read without data", [&](OmBuffer& b) { return b.Read(copied, 1, true); }, -1, 0},
        {"expect without data", [](OmBuffer& b) { return b.Expect("(", -1, 0); }, KORA2_ERR_INVALID_PARAM, 0},
    });
}

TEST(ClibByteCursor, ExpectComparesAndMovesByMode)
{
    OmBuffer* buffer = cursorOver("(4:name)");
    ASSERT_NE(buffer, nullptr);
    // The last argument chooses when the position moves: 0 on any outcome, 1 not at all, 2 only on
    // a mismatch, 3 only on a match. A length of -1 takes the whole text. From 2, "xy" mismatches
    // in mode 2 and moves to 4; "AM" then differs from "am" in case and still moves to 6 in mode
    // 0. In the last step Seek returns 0, so the sum is Expect's code alone.
    play(*buffer, {
        {"look ahead on a match", [](OmBuffer& b) { return b.Expect("(", -1, 1); }, 0, 0},
        {"look ahead on a mismatch", [](OmBuffer& b) { return b.Expect(")", -1, 1); }, KORA2_ERR_INVALID_DATA, 0},
        {"move only on a match, mismatching", [](OmBuffer& b) { return b.Expect("[", 1, 3); },
         KORA2_ERR_INVALID_DATA, 0},
        {"move only on a match, matching", [](OmBuffer& b) { return b.Expect("(4", 2, 3); }, 0, 2},
        {"move only on a mismatch, matching", [](OmBuffer& b) { return b.Expect(":", 1, 2); }, 0, 2},
        {"move only on a mismatch, mismatching", [](OmBuffer& b) { return b.Expect("xy", -1, 2); },
         KORA2_ERR_INVALID_DATA, 4},
        {"consume moves even on a mismatch", [](OmBuffer& b) { return b.Expect("AM", -1, 0); },
         KORA2_ERR_INVALID_DATA, 6},
        {"the length counts, not the text's NUL", [](OmBuffer& b) { return b.Expect("e)zz", 2, 1); }, 0, 6},
        {"past the end gives 7 and consumes to the end", [](OmBuffer& b) { return b.Expect("e)x", -1, 0); },
         KORA2_ERR_FILE_OPEN, 8},
        {"no text", [](OmBuffer& b) { return b.Expect(nullptr, 1, 0); }, KORA2_ERR_INVALID_PARAM, 8},
        {"a negative length other than -1", [](OmBuffer& b) { return b.Seek(0, 1) + b.Expect("(", -5, 0); },
         KORA2_ERR_INVALID_PARAM, 0},
    });
    om_buffer_free(buffer);
}

TEST(ClibByteCursor, LoadsWholeFilesUpToTheLimit)
{
    TempDir dir;
    // 1048576 bytes is exactly the default limit, which is still allowed; the "over" file has one
    // byte more and is refused unless the caller raises the limit.
    const std::string exact(1048576, 'e');
    ASSERT_TRUE(testsupport::writeFile(dir.file("exact"), exact));
    ASSERT_TRUE(testsupport::writeFile(dir.file("over"), exact + "!"));
    ASSERT_TRUE(testsupport::writeFile(dir.file("empty"), ""));
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
    // A sparse file beyond the cursor's signed 32-bit length.
    ASSERT_TRUE(testsupport::writeFile(dir.file("huge"), ""));
    // 2^31 is one more than the largest signed 32-bit value, 2147483647. The shift is done in
    // off_t because it would overflow an int, and truncate() makes the size without writing the
    // data.
    ASSERT_EQ(::truncate(dir.file("huge").c_str(), off_t{1} << 31), 0);
    // A row with code KORA2_SUCCESS also has its length checked. Two rows fail for reasons other
    // than a small limit: the largest size_t is refused as a limit even for a file that would fit,
    // and "huge" is below its limit but too long for the cursor.
    struct Row {
        const char* name;
        size_t limit; // 0: the default of om_buffer_wrap_file
        int code;
        int length;
    } rows[] = {
        {"exact", 0, KORA2_SUCCESS, 1048576},
        {"over", 0, KORA2_ERR_MEM_ALLOC, 0},
        {"over", 32u << 20, KORA2_SUCCESS, 1048577},
        {"empty", 0, KORA2_SUCCESS, 0},
        {"missing", 0, KORA2_ERR_INVALID_DATA, 0},
        {"folder", 0, KORA2_ERR_FILE_OPEN, 0},
        {"exact", static_cast<size_t>(-1), KORA2_ERR_MEM_ALLOC, 0},
        {"huge", size_t{1} << 40, KORA2_ERR_MEM_ALLOC, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " limit " + std::to_string(row.limit));
        const std::wstring path = wide(dir.file(row.name));
        int code = -1;
        OmBuffer* buffer = row.limit ? om_buffer_wrap_file_limit_size(path.c_str(), row.limit, &code)
                                     : om_buffer_wrap_file(path.c_str(), &code);
        EXPECT_EQ(code, row.code);
        // The pointer and the code must agree: a buffer comes back exactly when the code is
        // success, so an empty file still gives a buffer, of length 0.
        EXPECT_EQ(buffer != nullptr, row.code == KORA2_SUCCESS);
        if (!buffer)
            continue;
        EXPECT_EQ(buffer->length, row.length);
        EXPECT_EQ(buffer->position, 0);
        if (row.length > 0) {
            // Seek(1, 2) stops one byte before the end, so Char returns the file's last byte: 'e'
            // for the exact file and '!' for the longer one. This shows that the tail was loaded
            // and not just counted.
            EXPECT_EQ(buffer->Seek(1, 2), 0);
            EXPECT_EQ(buffer->Char(true), row.length == 1048576 ? 'e' : '!');
        }
        om_buffer_free(buffer);
    }
    OmBufferInt loaded;
    // Loading into an object that already holds data is refused, just as a second Wrap is, and
    // even when it is the same file.
    EXPECT_EQ(loaded.WrapFile(wide(dir.file("exact")).c_str()), KORA2_SUCCESS);
    EXPECT_EQ(loaded.WrapFile(wide(dir.file("exact")).c_str()), KORA2_ERR_INVALID_DATA) << "already holds data";
}

TEST(ClibGlobReader, MatchesSortedWithoutHiddenNames)
{
    TempDir dir;
    // The names are created out of order. The last is UTF-8 for a name with accents, which the
    // reader has to hand back as wide text.
    for (const char* name : {"b.txt", "a.txt", "c.log", ".hidden.txt", "\xc3\xa9t\xc3\xa9.txt"})
        ASSERT_TRUE(testsupport::writeFile(dir.file(name), "x"));
    const std::wstring base = wide(dir.path());

    OmDir reader;
    ASSERT_EQ(reader.open(base.c_str(), L"*.txt"), KORA2_SUCCESS);
    EXPECT_EQ(reader.open(base.c_str(), L"*"), KORA2_ERR_INVALID_DATA) << "already open";
    std::vector<std::wstring> names;
    // Each name is copied at once, so the checks do not depend on how long the reader's pointer
    // stays valid.
    while (const wchar_t* name = reader.read(false))
        names.push_back(name);
    // The hidden file ends in .txt as well, but a leading dot is not matched by "*". The accented
    // name sorts after the ASCII ones.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a.txt", L"b.txt", L"\u00e9t\u00e9.txt"}));
    EXPECT_EQ(reader.read(false), nullptr);
    EXPECT_EQ(reader.close(), 0);
    EXPECT_EQ(reader.close(), 0) << "closing twice is harmless";

    ASSERT_EQ(reader.open(base.c_str(), L"c.*"), KORA2_SUCCESS);
    // With true the reader puts the directory and a slash in front of the name; with false it gave
    // the bare name.
    const wchar_t* full = reader.read(true);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(std::wstring(full), base + L"/c.log");
    reader.close();

    ASSERT_EQ(reader.open(base.c_str(), L"*.none"), KORA2_SUCCESS) << "no match is no failure";
    EXPECT_EQ(reader.read(false), nullptr);
    EXPECT_EQ(reader.open(base.c_str(), L"*.txt"), KORA2_SUCCESS) << "a reader without matches stays closed";
    reader.close();

    const std::wstring longPart(1030, L'x');
    // A pattern that was silently cut short would only match nothing and so return success, as
    // "*.none" does. The error code shows that the overlong pattern is refused instead.
    EXPECT_EQ(reader.open(base.c_str(), longPart.c_str()), KORA2_ERR_FILE_OPEN);
}

// Text with non-BMP characters, checked against python3's codecs.
TEST(ClibConversion, Utf8AndWideRoundTripsMatchPython)
{
    const char* script = R"PY(
texts = ["", "plain", "caf\u00e9 \u4e2d\u6587", "\U0001F600 grin \U0001F680", "\U00010000\U0010FFFF\uFFFD\u0080"]
for t in texts:
    print(t.encode("utf-8").hex() or "-", t.encode("utf-32-le").hex() or "-", len(t))
)PY";
    auto python = testsupport::run({"/usr/bin/python3", "-c", script});
    ASSERT_EQ(python.exitCode, 0) << python.err;
    std::istringstream lines(python.out);
    std::string utf8Hex;
    std::string utf32Hex;
    size_t characters = 0;
    int rows = 0;
    while (lines >> utf8Hex >> utf32Hex >> characters) {
        SCOPED_TRACE(utf8Hex);
        const std::string utf8 = clibtest::fromHex(utf8Hex);
        const std::string utf32 = clibtest::fromHex(utf32Hex);
        int produced = -1;
        // A length of -1 converts up to the terminating NUL.
        wchar_t* converted = om_mb_utf8_wide(utf8.c_str(), -1, &produced);
        ASSERT_NE(converted, nullptr);
        EXPECT_EQ(om_omtrlen(converted), characters);
        // Compares the memory of the wide text with python's little-endian UTF-32, which needs a
        // wchar_t of four bytes in that byte order.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(converted), characters * sizeof(wchar_t)), utf32);
        // The produced size counts bytes without the terminator: "plain" gives 20 here, five
        // characters of four bytes each, and 5 on the way back.
        EXPECT_EQ(produced, static_cast<int>(utf32.size()));
        char* back = om_mb_wide_utf8(converted, -1, &produced);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string(back), utf8);
        EXPECT_EQ(produced, static_cast<int>(utf8.size()));
        // Both conversions return new[] arrays that belong to the caller.
        delete[] back;
        delete[] converted;
        ++rows;
    }
    // A line that could not be parsed would end the loop early and quietly, so the number of rows
    // is checked as well.
    EXPECT_EQ(rows, 5);
    // The count is in bytes of the input: 5 covers the four bytes of the emoji and the "x", and
    // leaves the "y" out.
    wchar_t* firstTwo = om_atof_copy_n("\xf0\x9f\x98\x80xy", 5);
    EXPECT_EQ(std::wstring(firstTwo), L"\U0001F600x");
    delete[] firstTwo;
    EXPECT_EQ(om_atof(nullptr), nullptr);
    EXPECT_EQ(om_ftoa(nullptr), nullptr);
}

TEST(ClibConversion, AFailureReturnsTheTextConvertedSoFarAndReportsOnStandardError)
{
    testing::internal::CaptureStderr();
    int produced = -1;
    // The literal is split because a hex escape takes every hex digit after it, and "cd" would
    // otherwise become part of \xff.
    wchar_t* converted = om_mb_utf8_wide("ab\xff" "cd", -1, &produced);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::wstring(converted), L"ab");
    // The size covers only what was converted before the bad byte: two wide characters, again in
    // bytes.
    EXPECT_EQ(produced, 2 * static_cast<int>(sizeof(wchar_t)));
    delete[] converted;
    // The position counts bytes of output, not of input: the bad byte is at input offset 2, but
    // two wide characters of four bytes had been written, which makes 8.
    EXPECT_NE(err.find("illegal input at position 8\n"), std::string::npos) << err;
    EXPECT_NE(err.find("om_mb_conv_wrap<2> failed: "), std::string::npos) << err;
}

// A program whose first output is a failed conversion's report still has
// its later narrow standard output: the report must not fix standard
// output's orientation to wide.
TEST(ClibConversion, TheFailureReportLeavesStandardOutputNarrow)
{
    // This needs a process of its own, because a stream's orientation is fixed by its first use
    // and the test program has already written to its own standard output.
    auto probe = testsupport::run({OMTEST_CONVERSION_PROBE});
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_EQ(probe.out, "narrow output after the failure\n");
    EXPECT_NE(probe.err.find("om_mb_conv_wrap<3> failed"), std::string::npos) << probe.err;
}

TEST(ClibWideStrings, BoundedCopyAndAppend)
{
    // The size is in wide characters and includes the NUL, so "abc" needs 4. A result of 22 is
    // EINVAL, and a failed call with a usable buffer leaves it empty instead of cut off.
    struct Row {
        const char* name;
        bool append;
        std::wstring before;
        size_t size;
        const wchar_t* source;
        int result;
        std::wstring after;
    } rows[] = {
        {"copy that fits", false, L"zz", 4, L"abc", 0, L"abc"},
        {"copy one too long", false, L"zz", 4, L"abcd", 22, L""},
        {"copy of no source", false, L"zz", 4, nullptr, 22, L""},
        {"append that fits", true, L"ab", 5, L"cd", 0, L"abcd"},
        {"append one too long", true, L"ab", 4, L"cd", 22, L""},
        {"append to an unterminated text", true, L"abcd", 4, L"", 22, L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        wchar_t buffer[8];
        std::wmemset(buffer, L'#', 8);
        // The NUL is copied only when the text is shorter than the size. "abcd" with size 4 goes
        // in without one, which makes the unterminated text its row needs.
        std::wmemcpy(buffer, row.before.c_str(), row.before.size() + (row.before.size() < row.size ? 1 : 0));
        const int result = row.append ? om_omtrcat(buffer, row.size, row.source)
                                      : om_omtrcpy(buffer, row.size, row.source);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(std::wstring(buffer), row.after);
        // The buffer was filled with '#', so a write just past the stated size would show here.
        EXPECT_EQ(buffer[row.size], L'#') << "nothing written beyond the size";
    }
    // With a size of 0 there is no room even for a NUL, so here the failure must leave the buffer
    // as it was.
    wchar_t untouched[2] = {L'q', 0};
    EXPECT_EQ(om_omtrcpy(untouched, 0, L"a"), 22);
    EXPECT_EQ(untouched[0], L'q');
    EXPECT_EQ(om_omtrcpy(nullptr, 4, L"a"), 22);
}

TEST(ClibWideStrings, JoinsAndPathComponents)
{
    // A null part is skipped entirely. An empty part after the first still gets its separator, so
    // "x", "", "y" gives "x//y", but an empty first part adds none, and "", "b" gives "b".
    struct Join {
        const wchar_t* parts[4];
        const wchar_t* path;
        const wchar_t* string;
    } joins[] = {
        {{L"a", L"b", nullptr, nullptr}, L"a/b", L"ab"},
        {{L"", L"b", nullptr, nullptr}, L"b", L"b"},
        {{L"x", L"", L"y", nullptr}, L"x//y", L"xy"},
        {{L"/r", nullptr, L"c", L"d.e"}, L"/r/c/d.e", L"/rcd.e"},
        {{nullptr, nullptr, nullptr, nullptr}, L"", L""},
    };
    for (const Join& j : joins) {
        SCOPED_TRACE(j.path);
        wchar_t* path = om_concat_path(j.parts[0], j.parts[1], j.parts[2], j.parts[3]);
        EXPECT_EQ(std::wstring(path), j.path);
        delete[] path;
        wchar_t* string = om_concat_string(j.parts[0], j.parts[1], j.parts[2], j.parts[3]);
        EXPECT_EQ(std::wstring(string), j.string);
        delete[] string;
    }
    wchar_t small[4];
    EXPECT_EQ(om_concat_path_to(small, 4, L"a", L"b"), small) << "a/b and its NUL fit four";
    EXPECT_EQ(std::wstring(small), L"a/b");
    // "a/bc" and its NUL need five places and only four are given. The answer is null, where a
    // join that fits returns the destination itself.
    EXPECT_EQ(om_concat_path_to(small, 4, L"a", L"bc"), nullptr);
    EXPECT_EQ(om_concat_string_to(small, 3, L"ab", L"c"), nullptr);

    // A null expectation means there is no such part. Only the last dot of the last component
    // starts an extension: "archive.tar.gz" gives ".gz", while the dot in "my.dir/file" and the
    // leading dot of ".profile" do not count. A path ending in a slash has no basename.
    struct Name {
        const wchar_t* path;
        const wchar_t* basename;
        const wchar_t* extname;
    } names[] = {
        {L"dir/file.txt", L"file.txt", L".txt"},
        {L"file", L"file", nullptr},
        {L"dir/", nullptr, nullptr},
        {L"", nullptr, nullptr},
        {nullptr, nullptr, nullptr},
        {L".profile", L".profile", nullptr},
        {L"dir/.profile", L".profile", nullptr},
        {L"a/archive.tar.gz", L"archive.tar.gz", L".gz"},
        {L"my.dir/file", L"file", nullptr},
        {L"dir/name.", L"name.", L"."},
    };
    for (const Name& n : names) {
        SCOPED_TRACE(n.path ? n.path : L"(null)");
        const wchar_t* base = om_basename(n.path);
        const wchar_t* ext = om_extname(n.path);
        // Null results are turned into a text first, because building a std::wstring from a null
        // pointer is undefined.
        EXPECT_EQ(base ? std::wstring(base) : L"(null)", n.basename ? n.basename : L"(null)");
        EXPECT_EQ(ext ? std::wstring(ext) : L"(null)", n.extname ? n.extname : L"(null)");
    }
}

TEST(ClibWideStrings, BytesNumbersAndSorting)
{
    // Two digits for each of the three bytes and one place for the NUL.
    char hex[7];
    const unsigned char bytes[] = {0x0f, 0xa0, 0xff};
    EXPECT_STREQ(om_binhex(hex, bytes, 3), "0fa0ff");
    const char haystack[] = "ab\0cab";
    // The search goes by length and passes the NUL at offset 2. "cab" fills offsets 3 to 5, so a
    // length of 5 cuts off its last byte and the next search finds nothing.
    EXPECT_EQ(om_memmem(haystack, 6, "cab", 3), haystack + 3);
    EXPECT_EQ(om_memmem(haystack, 5, "cab", 3), nullptr);

    int year = 0, month = 0, day = 0;
    // The dashes only separate the numbers and are not read as minus signs, so the sum is 2024 *
    // 10000 + 6 * 100 + 11. The return value is how many numbers were found.
    EXPECT_EQ(om_scan_numbers("2024-06-11", 3, &year, &month, &day), 3);
    EXPECT_EQ(year * 10000 + month * 100 + day, 20240611);
    int hours = 0, minutes = 0, seconds = -1;
    EXPECT_EQ(om_scan_numbers("12:34", 3, &hours, &minutes, &seconds), 2);
    EXPECT_EQ(hours * 100 + minutes, 1234);
    // A number missing from the text leaves its variable untouched.
    EXPECT_EQ(seconds, -1);
    EXPECT_EQ(om_scan_numbers("7x", 2, &hours, &minutes), 1);

    int items[] = {3, 1, 2};
    // Subtracting is fine for these small values; it could overflow for ints far apart.
    auto ascending = [](const void* a, const void* b) {
        return *static_cast<const int*>(a) - *static_cast<const int*>(b);
    };
    // Sorting zero items is a parameter error here, not a call that succeeds without doing
    // anything.
    EXPECT_EQ(om_sort(items, 0, sizeof(int), ascending), KORA2_ERR_INVALID_PARAM);
    EXPECT_EQ(om_sort(items, 3, sizeof(int), nullptr), KORA2_ERR_INVALID_PARAM);
    EXPECT_EQ(om_sort(items, 3, sizeof(int), ascending), KORA2_SUCCESS);
    EXPECT_EQ(items[0] * 100 + items[1] * 10 + items[2], 123);
    EXPECT_EQ(om_filenamecmp(L"File", L"file") < 0, true) << "case-sensitive";
    // Only the first two characters are compared, so the differing third one does not matter.
    EXPECT_EQ(om_filenamencmp(L"abX", L"abY", 2), 0);
    wchar_t* copy = om_omtrdup(L"dup\U0001F600");
    EXPECT_EQ(om_omtrcmp(copy, L"dup\U0001F600"), 0);
    EXPECT_EQ(om_omtrchr(copy, L'p'), copy + 2);
    delete[] copy;
    EXPECT_EQ(om_omtrdup(nullptr), nullptr);
    char* narrow = omsysutil_strdup("n");
    EXPECT_STREQ(narrow, "n");
    delete[] narrow;
}

TEST(ClibSysFiles, WrappersOnWidePaths)
{
    TempDir dir;
    const std::wstring base = wide(dir.path());
    const std::wstring file = base + L"/\u00fcber.bin";
    EXPECT_EQ(om_open(file.c_str(), 4), nullptr) << "no such mode";
    // The modes used here are 1 to write, 2 to read and 3 to append. Each handle is closed before
    // the next open, which flushes its bytes to the file.
    FILE* out = om_open(file.c_str(), 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(om_write(out, "abc", 3), 3u);
    om_close(out);
    FILE* more = om_open(file.c_str(), 3);
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(om_write(more, "d", 1), 1u);
    om_close(more);
    FILE* in = om_open(file.c_str(), 2);
    ASSERT_NE(in, nullptr);
    char read[8] = {};
    // Eight bytes are asked for and four arrive, which is not an error. The array was zeroed, so
    // the text is terminated for the comparison below.
    EXPECT_EQ(om_read(in, read, sizeof read), 4u);
    EXPECT_STREQ(read, "abcd");
    om_close(in);
    struct stat status;
    EXPECT_EQ(om_stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 4);

    const std::wstring deep = base + L"/one/two/three";
    // The plain call creates only the last directory. It has to run before omsysutil_mkdir_p,
    // which creates the missing parents as well.
    EXPECT_EQ(omsysutil_mkdir(deep.c_str()), KORA2_ERR_FILE_OPEN) << "parents missing";
    EXPECT_EQ(omsysutil_mkdir_p(deep.c_str()), KORA2_SUCCESS);
    EXPECT_EQ(om_stat(deep.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(omsysutil_mkdir_p(deep.c_str()), KORA2_SUCCESS) << "an existing tree";
    EXPECT_EQ(omsysutil_mkdir(deep.c_str()), KORA2_SUCCESS) << "an existing directory";
    // The path leads through the regular file written above, so no directory can be made below it.
    EXPECT_EQ(omsysutil_mkdir_p((file + L"/below").c_str()), KORA2_ERR_FILE_OPEN) << "a file on the way";

    // File failures are printed only when asked for, on standard output.
    const std::wstring missing = base + L"/missing";
    ::unsetenv("PRINT_ERRORS");
    testing::internal::CaptureStdout();
    EXPECT_EQ(om_open(missing.c_str(), 2), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ::setenv("PRINT_ERRORS", "1", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(om_stat(missing.c_str(), &status), -1);
    // The output is collected before the variable is removed again, so that later tests do not
    // print their file failures.
    const std::string printed = testing::internal::GetCapturedStdout();
    ::unsetenv("PRINT_ERRORS");
    EXPECT_EQ(printed, "Statting " + dir.path() + "/missing failed No such file or directory\n");

    ::setenv("OMSYSUTIL_TEST_VALUE", "v\xc3\xa4lue", 1);
    // The value is decoded from UTF-8 into a new[] array owned by the caller; an unset variable
    // gives null and nothing to free.
    wchar_t* value = om_getenv(L"OMSYSUTIL_TEST_VALUE");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::wstring(value), L"v\u00e4lue");
    delete[] value;
    EXPECT_EQ(om_getenv(L"OMSYSUTIL_TEST_UNSET_VALUE"), nullptr);
}

TEST(ClibSysTime, UtcBreakdownAndLocalConversionAgree)
{
    const char* previous = std::getenv("TZ");
    // The value is copied because a later setenv() may invalidate what getenv() returned.
    // Afterwards previous is only tested for null, never read.
    const std::string saved = previous ? previous : "";
    // A zone five hours west of UTC without daylight saving.
    ::setenv("TZ", "EST5", 1);
    ::tzset();
    struct tm broken {};
    const time_t when = 1718064000; // 2024-06-11 00:00:00 UTC
    ASSERT_EQ(om_gmtime(&broken, &when), 0);
    // tm_year counts from 1900 and tm_mon from 0, so June 2024 is 124 and 5.
    EXPECT_EQ(broken.tm_year, 124);
    EXPECT_EQ(broken.tm_mon, 5);
    EXPECT_EQ(broken.tm_mday, 11);
    EXPECT_EQ(broken.tm_hour, 0);
    // The offset is in seconds and positive to the west of UTC, here 18000.
    EXPECT_EQ(om_timezone(), 5 * 3600);
    broken.tm_isdst = 0;
    // om_mktime reads the same fields as local time. Midnight in a zone five hours west is 05:00
    // UTC, so the result is 1718064000 + 18000 = 1718082000.
    EXPECT_EQ(om_mktime(&broken), when + om_timezone());
    ASSERT_EQ(om_gmtime(&broken, nullptr), 0);
    time_t now = 0;
    // EXPECT_EQ takes its arguments by reference, so now is compared after the call has stored the
    // time in it.
    EXPECT_EQ(omsysutil_time(&now), now);
    EXPECT_GT(now, when);
    // An unset TZ is removed again instead of being set to the empty copy, and the tzset() after
    // it makes the C library take up the restored zone for later tests.
    if (previous)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

} // namespace
