// Error texts, bounded formatting, duplication, allocation, lists and the
// assertions that guard the C API.
#include "om/om.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// One expected code with its text. Rows with platformErrno -1 have only their text compared.
struct ErrorRow {
    int code;
    int platformErrno; // the Linux errno with that number, or -1 for our own codes
    const char* text;
};

const ErrorRow kErrorRows[] = {
    {OM_ERROR_NONE, 0, "success"},
    {OM_ERROR_NOT_PERMITTED, EPERM, "operation not permitted"},
    {OM_ERROR_INTERRUPTED, EINTR, "interrupted system call"},
    {OM_ERROR_IO, EIO, "input/output error"},
    {OM_ERROR_WOULD_BLOCK, EAGAIN, "would block"},
    {OM_ERROR_NO_MEMORY, ENOMEM, "not enough memory"},
    {OM_ERROR_ACCESS_DENIED, EACCES, "permission denied"},
    {OM_ERROR_BAD_ADDRESS, EFAULT, "bad address"},
    {OM_ERROR_EXISTS, EEXIST, "item already exists"},
    {OM_ERROR_CROSS_DEVICE_LINK, EXDEV, "cross device link"},
    {OM_ERROR_NOT_DIRECTORY, ENOTDIR, "not a directory"},
    {OM_ERROR_INVALID_ARGUMENT, EINVAL, "invalid argument"},
    {OM_ERROR_NO_SPACE, ENOSPC, "no space left on device"},
    {OM_ERROR_READ_ONLY_FILE_SYSTEM, EROFS, "read-only file system"},
    {OM_ERROR_TOO_MANY_LINKS, EMLINK, "too many links"},
    {OM_ERROR_BROKEN_PIPE, EPIPE, "broken pipe"},
    {OM_ERROR_OUT_OF_RANGE, ERANGE, "out of range"},
    {OM_ERROR_NAME_TOO_LONG, ENAMETOOLONG, "name is too long"},
    {OM_ERROR_NOT_IMPLEMENTED, ENOSYS, "function not implemented"},
    {OM_ERROR_TOO_MANY_SYMLINKS, ELOOP, "too many symbolic links"},
    {OM_ERROR_TIMER_EXPIRED, ETIME, "timer expired"},
    {OM_ERROR_PROTOCOL, EPROTO, "protocol error"},
    {OM_ERROR_MESSAGE_TOO_LONG, EMSGSIZE, "message too long"},
    {OM_ERROR_ADDRESS_IN_USE, EADDRINUSE, "address already in use"},
    {OM_ERROR_NETWORK_UNREACHABLE, ENETUNREACH, "network unreachable"},
    {OM_ERROR_CONNECTION_RESET, ECONNRESET, "connection reset by peer"},
    {OM_ERROR_CONNECTION_TIMED_OUT, ETIMEDOUT, "connection timed out"},
    {OM_ERROR_CONNECTION_REFUSED, ECONNREFUSED, "connection refused"},
    {OM_ERROR_IN_PROGRESS, EINPROGRESS, "operation in progress"},
    {OM_ERROR_QUOTA_EXCEEDED, EDQUOT, "quota exceeded"},
    {OM_ERROR_CANCELED, ECANCELED, "operation canceled"},
    {200, -1, "cannot connect"},
    {201, -1, "timed out"},
    {202, -1, "generic error"},
    {203, -1, "write error"},
    {OM_ERROR_END_OF_FILE, -1, "end of file"},
    {205, -1, "unsupported operation"},
    {206, -1, "resource is busy"},
    {207, -1, "item not found"},
    {208, -1, "internal error"},
    {209, -1, "invalid syntax"},
    {210, -1, "unable to resolve host"},
    {211, -1, "server returned an error"},
    {212, -1, "bad handle"},
    {213, -1, "wakeup requested"},
    {OM_ERROR_INCOMPLETE, -1, "operation incomplete"},
    {215, -1, "identifier mismatch"},
    {216, -1, "untrusted root ca"},
    {217, -1, "no addresses in family"},
    {218, -1, "temporary failure"},
    {219, -1, "permanent failure"},
    {220, -1, "self-signed certificate"},
    {221, -1, "certificate expired"},
};

// Checks the table row by row: the text for each code, and for codes borrowed from Linux also that
// the constant equals the system's errno value.
TEST(ErrorStrings, EveryCodeHasItsTextAndLinuxNumber)
{
    for (const ErrorRow& row : kErrorRows) {
        SCOPED_TRACE(row.code);
        EXPECT_STREQ(om_error_string(row.code), row.text);
        if (row.platformErrno >= 0) {
            EXPECT_EQ(row.code, row.platformErrno);
        }
    }
    // The loop does not check the numbers of the end-of-file and incomplete codes, since their
    // rows carry -1, so they are pinned here as literals.
    EXPECT_EQ(OM_ERROR_IN_PROGRESS, 115);
    EXPECT_EQ(OM_ERROR_END_OF_FILE, 204);
    EXPECT_EQ(OM_ERROR_INCOMPLETE, 214);
}

// Scans from below zero to past the end of the range and counts the codes that have a text of
// their own. Gaps inside the range, such as 3, must give the same fallback text as codes outside
// it.
TEST(ErrorStrings, CodesOutsideTheTableAreUnknown)
{
    int known = 0;
    for (int code = -5; code < OM_ERROR_COUNT + 5; ++code) {
        if (std::strcmp(om_error_string(code), "unknown error") != 0) {
            ++known;
            EXPECT_GE(code, 0);
            EXPECT_LT(code, OM_ERROR_COUNT);
        }
    }
    // The number of rows in kErrorRows: 31 codes shared with Linux and the 22 codes from 200 to
    // 221. A new error text needs a new row and a higher count here.
    EXPECT_EQ(known, 53);
    EXPECT_STREQ(om_error_string(3), "unknown error");
    EXPECT_STREQ(om_error_string(224), "unknown error");
}

// The return value is the length the full text needs, not what was written, so it is 10 in every
// row. The size includes the terminator: size 4 keeps "012", size 11 just fits ten characters, and
// size 1 leaves room for the terminator alone.
TEST(BoundedFormatting, ReturnsNeededLengthAndAlwaysTerminates)
{
    struct Row {
        const char* name;
        size_t size;
        int expectedCount;
        const char* expectedText;
    } rows[] = {
        {"truncated", 4, 10, "012"},
        {"exact fit", 11, 10, "0123456789"},
        {"one byte", 1, 10, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char buffer[16];
        // The filler makes an overrun visible: the byte at index row.size must still be 'X'. The
        // largest size is 11, so that index stays inside the 16 bytes.
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(om_snprintf(buffer, row.size, "%s", "0123456789"), row.expectedCount);
        EXPECT_STREQ(buffer, row.expectedText);
        EXPECT_EQ(buffer[row.size], 'X') << "wrote past the buffer";
    }
    // A null buffer is accepted with size 0 and only measures: "1234-abc" has 8 characters.
    EXPECT_EQ(om_snprintf(nullptr, 0, "%d-%s", 1234, "abc"), 8);
}

// Runs the duplicating functions over plain, lowercased, bounded and formatted input. Each result
// is a separate block that the caller releases with om_free.
TEST(Duplication, CopiesBoundedAndLowersAsciiOnly)
{
    struct Row {
        const char* name;
        char* (*copy)(const char*);
        const char* input;
        const char* expected;
    } rows[] = {
        {"plain", om_strdup, "Hello", "Hello"},
        {"empty", om_strdup, "", ""},
        {"lower ascii", om_strdup_lowercase, "HeLLo-Z@[", "hello-z@["},
        // A capital A with acute accent, precomposed: two UTF-8 bytes stay as they are.
        {"lower leaves utf-8", om_strdup_lowercase, "\xC3\x81" "BC", "\xC3\x81" "bc"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char* copy = row.copy(row.input);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, row.expected);
        EXPECT_NE(copy, row.input);
        om_free(copy);
    }
    // The bound is an upper limit: 10 copies all of "abc", 2 cuts it to "ab", and 0 still returns
    // an allocated empty string, not null.
    struct BoundedRow {
        const char* input;
        size_t n;
        bool lower;
        const char* expected;
    } bounded[] = {
        {"abc", 10, false, "abc"}, {"abc", 2, false, "ab"}, {"abc", 0, false, ""}, {"ABC", 2, true, "ab"},
    };
    for (const BoundedRow& row : bounded) {
        char* copy = row.lower ? om_strndup_lowercase(row.input, row.n) : om_strndup(row.input, row.n);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, row.expected) << row.input << " n=" << row.n;
        om_free(copy);
    }
    char* formatted = om_strdupf("%s=%05d", "key", 42);
    ASSERT_NE(formatted, nullptr);
    EXPECT_STREQ(formatted, "key=00042");
    om_free(formatted);
}

// A size of 0 is where C libraries differ: realloc may free the block and return null. The test
// requires a usable block both for a new allocation and for a resize to 0.
TEST(Allocation, ReallocOfZeroKeepsALiveBlockAndCallocZeroes)
{
    void* block = om_realloc(nullptr, 0);
    ASSERT_NE(block, nullptr);
    block = om_realloc(block, 0);
    ASSERT_NE(block, nullptr);
    static_cast<char*>(block)[0] = 'x'; // must be writable
    om_free(block);

    // Both calls ask for 64 bytes, the second as 8 times 8, so one loop can check them together.
    auto* zeroed = static_cast<unsigned char*>(om_cmalloc(64));
    auto* counted = static_cast<unsigned char*>(om_calloc(8, 8));
    ASSERT_NE(zeroed, nullptr);
    ASSERT_NE(counted, nullptr);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(zeroed[i], 0);
        EXPECT_EQ(counted[i], 0);
    }
    om_free(zeroed);
    om_free(counted);
    EXPECT_EQ(om_malloc_uninit(), nullptr);
}

TEST(Time, MatchesThePlatformClockAndLocalTime)
{
    time_t stored = 0;
    time_t before = std::time(nullptr);
    time_t now = om_time(&stored);
    EXPECT_EQ(now, stored);
    EXPECT_LE(before, now);
    // The clock may step to the next second between the two readings, so a difference of 1 is
    // accepted.
    EXPECT_LE(now - before, 1);
    struct tm ours;
    struct tm reference;
    ASSERT_NE(om_localtime_r(&now, &ours), nullptr);
    ASSERT_NE(localtime_r(&now, &reference), nullptr);
    // Turning both structures back into a time_t compares the moment they describe without
    // comparing them member by member.
    EXPECT_EQ(std::mktime(&ours), std::mktime(&reference));
}

// The links must come first: order() casts an entry pointer directly to Item to find its place in
// the array.
struct Item {
    om_list_entry links;
    int value;
};

// Follows one list from empty to four entries and back, removing from the middle, the front, the
// end and finally the sole entry, because each case updates different pointers.
TEST(List, AppendAndRemoveKeepBothDirectionsLinked)
{
    om_list* list = om_list_create();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->last, nullptr);

    Item items[4] = {};
    om_list_append(list, &items[0].links);
    EXPECT_EQ(list->first, &items[0].links);
    EXPECT_EQ(list->last, &items[0].links);
    EXPECT_EQ(items[0].links.next, nullptr);
    EXPECT_EQ(items[0].links.prev, nullptr);

    for (int i = 1; i < 4; ++i)
        om_list_append(list, &items[i].links);

    // Walks the list in both directions and writes each entry as its array index. The backward
    // walk inserts at the front, so both strings agree only if next and prev describe the same
    // sequence; after items 2 is removed, both read "013".
    auto order = [&]() {
        std::string forwards;
        std::string backwards;
        for (om_list_entry* it = list->first; it; it = it->next)
            forwards += char('0' + (reinterpret_cast<Item*>(it) - items));
        for (om_list_entry* it = list->last; it; it = it->prev)
            backwards.insert(backwards.begin(), char('0' + (reinterpret_cast<Item*>(it) - items)));
        EXPECT_EQ(forwards, backwards);
        return forwards;
    };
    EXPECT_EQ(order(), "0123");
    om_list_remove(list, &items[2].links); // middle
    // Removal also clears the entry's own links, so it keeps no pointers into the list it left.
    EXPECT_EQ(items[2].links.next, nullptr);
    EXPECT_EQ(items[2].links.prev, nullptr);
    EXPECT_EQ(order(), "013");
    om_list_remove(list, &items[0].links); // first
    om_list_remove(list, &items[3].links); // last
    EXPECT_EQ(order(), "1");
    om_list_remove(list, &items[1].links);
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->last, nullptr);

    // Plants a leftover pointer so that the check after om_list_init proves a real reset, not a
    // list that was already empty.
    list->first = &items[0].links;
    EXPECT_EQ(om_list_init(list), list);
    EXPECT_EQ(list->first, nullptr);
    om_list_destroy(list);
}

// Misuse stops the process and names the failed condition and the source.
TEST(AssertionsDeathTest, NullArgumentsStopWithTheConditionText)
{
    // In this style each death check starts the test program anew and runs it up to the failing
    // statement, instead of continuing in a bare fork, which is fragile once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char buffer[4];
    time_t now = 0;
    EXPECT_DEATH(om_strdup(nullptr), "string != NULL.*util/omstrdup");
    // The pattern is a regular expression, so the bars of the condition text are escaped. Null is
    // refused here because the size is 5; the same pointer with size 0 is valid, as the formatting
    // test shows.
    EXPECT_DEATH(om_snprintf(nullptr, 5, "x"), "str != NULL \\|\\| size == 0.*util/omsnprintf");
    // Volatile keeps the compiler from seeing a constant null format, which it could otherwise
    // warn about or act on at compile time.
    const char* volatile noFormat = nullptr;
    EXPECT_DEATH(om_snprintf(buffer, sizeof buffer, noFormat), "format != NULL");
    EXPECT_DEATH(om_localtime_r(&now, nullptr), "result.*util/omtime");
    EXPECT_DEATH(om_mutex_lock(nullptr), "ommutex != NULL.*util/ommutex");
    EXPECT_DEATH(om_file_open_binary(nullptr), "filename != NULL.*io/omfile");
    EXPECT_DEATH(om_file_seek(stdin, 0, 42), "whence == SEEK_SET \\|\\| whence == SEEK_CUR \\|\\| whence == SEEK_END");
    // The null data is refused because the length is 3; the condition allows null only together
    // with a length of 0.
    EXPECT_DEATH(om_file_data_save("/tmp/x", nullptr, 3), "data != NULL \\|\\| datalen == 0");
    EXPECT_DEATH(om_utf8dir_destroy(nullptr), "omutf8dir != NULL.*io/omutf8dir");
    EXPECT_DEATH(om_utf8mkdir(nullptr), "path != NULL.*io/omutf8mkdir");
}

} // namespace
