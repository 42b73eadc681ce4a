// The generic stream handle over a scripted transport: line reads, plain
// reads, the write loop, the connect sequence and the error code.
#include "clib/tests/StreamsTestSupport.h"
#include "om/omerror.h"
#include "om/omhandle.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace {

using clibtest::FakeClock;
using clibtest::LogCapture;
using clibtest::logged;

// One step of the script: bytes to deliver, or an error to report with
// nothing read (error 0: nothing read and no error set, which breaks the
// read callback's contract).
struct Step {
    std::string data;
    // The default of -1 marks a step that carries data. Any value from 0 up marks a failing step,
    // so error 0 can still be told from data.
    int error = -1;
};

Step bytes(std::string data)
{
    return {std::move(data), -1};
}

Step fail(int error)
{
    return {{}, error};
}

// A transport driven by a script. Reads deliver the steps as one stream (a
// step larger than asked is split); past the end every read reports 204.
struct Transport {
    std::deque<Step> reads;
    // Holds the count asked for in each read call, including calls that fail or meet the end. The
    // tests use it to prove that bytes came from the handle's own buffer and not from another
    // read.
    std::vector<size_t> readsAsked;
    // The handle's read timeout as it stood during each read call. A line read lowers it while it
    // runs, and this is the one place where the lowered values can be seen.
    std::vector<std::pair<int, unsigned>> readTimeoutsSeen;
    // When this is null, reads take no time. The timeout tests point it at a clock of their own,
    // which must outlive the reads.
    FakeClock* clock = nullptr;
    uint64_t readTakesMicroseconds = 0;

    std::deque<Step> writes; // data: how many bytes to accept ("" = all)
    std::string written;
    std::deque<int> polls;
    int pollCalls = 0;

    std::deque<int> connectWaits;
    int connectResult = 0;
    int connectWaitCalls = 0;
    // Set by the destroy callback and checked in TearDown after the handle is gone, so the
    // transport has to outlive the handle.
    bool destroyed = false;

    // Gives back the pointer that SetUp stored as the handle's context. The callbacks below depend
    // on it, so that context must stay a Transport.
    static Transport* of(om_handle* h) { return static_cast<Transport*>(om_handle_get_context(h)); }

    // Records the request, lets the scripted time pass, then serves the front step. The timeout is
    // noted before the clock moves, so it is the value the handle had set for this call.
    static size_t read(om_handle* h, void* buffer, size_t count)
    {
        Transport* t = of(h);
        t->readsAsked.push_back(count);
        int seconds = 0;
        unsigned int microseconds = 0;
        om_handle_get_read_timeout(h, &seconds, &microseconds);
        t->readTimeoutsSeen.emplace_back(seconds, microseconds);
        if (t->clock)
            t->clock->advanceMicroseconds(t->readTakesMicroseconds);
        if (t->reads.empty()) {
            om_handle_set_error(h, OM_ERROR_END_OF_FILE);
            return 0;
        }
        Step& step = t->reads.front();
        if (step.error >= 0) {
            // Error 0 leaves the handle's error untouched, so the caller gets zero bytes and no
            // reason for them.
            if (step.error > 0)
                om_handle_set_error(h, step.error);
            t->reads.pop_front();
            return 0;
        }
        // A step larger than the request stays at the front with its rest. With "abcdef\n" and a
        // count of 3, this call delivers "abc" and leaves "def\n" for the next one.
        const size_t n = std::min(count, step.data.size());
        std::copy(step.data.begin(), step.data.begin() + static_cast<long>(n), static_cast<char*>(buffer));
        step.data.erase(0, n);
        if (step.data.empty())
            t->reads.pop_front();
        return n;
    }

    // Takes one step per call. Once the script is used up, the default step has empty data, so the
    // write is accepted whole.
    static size_t write(om_handle* h, const void* data, size_t count)
    {
        Transport* t = of(h);
        Step step = bytes("");
        if (!t->writes.empty()) {
            step = t->writes.front();
            t->writes.pop_front();
        }
        if (step.error >= 0) {
            om_handle_set_error(h, step.error);
            return 0;
        }
        // The data is read as a decimal number: "3" accepts 3 of 10 bytes. The cap at count keeps
        // the copy inside the caller's data when the script allows more than is left.
        const size_t n = step.data.empty() ? count : std::min(count, std::stoul(step.data));
        t->written.append(static_cast<const char*>(data), n);
        return n;
    }

    static int pollWrite(om_handle* h)
    {
        Transport* t = of(h);
        ++t->pollCalls;
        // With no scripted result the poll reports 0, which lets the write loop try again.
        const int result = t->polls.empty() ? 0 : t->polls.front();
        if (!t->polls.empty())
            t->polls.pop_front();
        return result;
    }

    // Returns the same scripted code on each call and ignores host and port. The code 115 is what
    // sends om_handle_connect on to the wait callback.
    static int connect(om_handle* h, const char*, int) { return of(h)->connectResult; }

    static int connectWait(om_handle* h)
    {
        Transport* t = of(h);
        ++t->connectWaitCalls;
        const int result = t->connectWaits.empty() ? 0 : t->connectWaits.front();
        if (!t->connectWaits.empty())
            t->connectWaits.pop_front();
        return result;
    }

    static void destroy(om_handle* h) { of(h)->destroyed = true; }
};

// A handle over a transport, every callback set unless the test clears it.
class ClibHandle : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle = om_handle_create();
        ASSERT_NE(handle, nullptr);
        // The context is the address of a fixture member. TearDown destroys the handle before the
        // members go, so the destroy callback still finds a live transport.
        om_handle_set_context(handle, &transport);
        om_handle_set_read_callback(handle, Transport::read);
        om_handle_set_write_callback(handle, Transport::write);
        om_handle_set_poll_write_callback(handle, Transport::pollWrite);
        om_handle_set_connect_callback(handle, Transport::connect);
        om_handle_set_connect_wait_callback(handle, Transport::connectWait);
        om_handle_set_destroy_callback(handle, Transport::destroy);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when an assertion in SetUp failed, and then the handle may
        // be null.
        if (handle)
            om_handle_destroy(handle);
        EXPECT_TRUE(transport.destroyed);
    }

    // Hands the whole buffer size to the library and cuts the string to the count returned. The
    // size covers line bytes alone: with size 3 a line read can return three bytes, with no room
    // kept for a terminator.
    std::string readLine(size_t size)
    {
        std::string buffer(size, '\0');
        buffer.resize(om_handle_read_line(handle, &buffer[0], size));
        return buffer;
    }
    std::string read(size_t count)
    {
        std::string buffer(count, '\0');
        buffer.resize(om_handle_read(handle, &buffer[0], count));
        return buffer;
    }

    Transport transport;
    om_handle* handle = nullptr;
    // Constructed with the fixture, before SetUp creates the handle, so a test that expects no
    // records covers the handle's creation too.
    LogCapture log;
};

struct LineRow {
    const char* name;
    // The limit passed to each line read of the row. It counts bytes already buffered, so it also
    // decides how much is asked of the transport.
    size_t size;
    std::vector<Step> script;
    std::vector<std::pair<std::string, int>> lines; // each line read: bytes, error after it
    std::vector<size_t> readsAsked;
    int logLevel; // level of "unable to read data from the handle, ..." or 0 for none
};

// Rows print as their names in test output.
void PrintTo(const LineRow& row, std::ostream* os)
{
    *os << row.name;
}

// A read asks for the size less what is buffered, capped at 4096. In the first row "abc\ndef"
// arrives on a request for 100; "def" stays behind, so the next request is 100 - 3 = 97. In the
// 5000-byte row the first read takes 4096 bytes and the second the remaining 909, which include
// the line end and "tail"; the third could ask for 9996 and is capped again. Bytes read before a
// failure are still returned, together with the error.
const LineRow kLineRows[] = {
    {"RestOfFirstReadStaysBuffered", 100, {bytes("abc\ndef")}, {{"abc\n", 0}, {"def", 204}}, {100, 97}, 0},
    {"BufferedRestJoinsTheNextLine",
     100,
     {bytes("abc\ndef"), bytes("gh\nij")},
     {{"abc\n", 0}, {"defgh\n", 0}, {"ij", 204}},
     {100, 97, 98},
     0},
    {"LineLongerThanSizeComesInPieces", 3, {bytes("abcdef\n")}, {{"abc", 0}, {"def", 0}, {"\n", 0}}, {3, 3, 3}, 0},
    {"NoReadAsksForMoreThan4096",
     10000,
     {bytes(std::string(5000, 'x') + "\ntail")},
     {{std::string(5000, 'x') + "\n", 0}, {"tail", 204}},
     {4096, 4096, 4096},
     0},
    {"EndOfStreamAtOnce", 100, {}, {{"", 204}}, {100}, 0},
    {"FailureAfterSomeBytes", 100, {bytes("ab"), fail(104)}, {{"ab", 104}}, {100, 98}, 7},
    {"InterruptedReadIsLoggedAtDebugLevel", 100, {fail(4)}, {{"", 4}}, {100}, 13},
};

// Joins the fixture with the row parameter, so each row runs on a fresh handle, transport and log.
class LineReadTable : public ClibHandle, public ::testing::WithParamInterface<LineRow> {};

TEST_P(LineReadTable, ReadsLines)
{
    const LineRow& row = GetParam();
    // The script is copied because the transport eats its steps while the row is const.
    transport.reads.assign(row.script.begin(), row.script.end());
    for (const auto& [text, error] : row.lines) {
        EXPECT_EQ(readLine(row.size), text);
        EXPECT_EQ(om_handle_get_error(handle), error);
    }
    EXPECT_EQ(transport.readsAsked, row.readsAsked);
    int seconds = 0;
    unsigned int microseconds = 0;
    om_handle_get_read_timeout(handle, &seconds, &microseconds);
    // Line reads must leave the timeout as it was, here the initial unlimited value, stored as -1
    // and 0.
    EXPECT_EQ(seconds, -1);
    EXPECT_EQ(microseconds, 0u);
    if (row.logLevel != 0) {
        // In the rows that expect a record the failing line is the last one, so its error is the
        // one named in the message.
        const int error = row.lines.back().second;
        EXPECT_TRUE(logged(log, row.logLevel, "unable to read data from the handle, error " + std::to_string(error) + " (" +
                                              om_error_string(error) + ")"))
            << log.all();
    } else {
        // Reaching the end sets error 204 but is an ordinary outcome, so no record may appear for
        // it.
        EXPECT_FALSE(log.has("unable to read data from the handle, error 204 (end of file)")) << log.all();
    }
}

INSTANTIATE_TEST_SUITE_P(Clib, LineReadTable, ::testing::ValuesIn(kLineRows),
                         testsupport::NameOfRow());

TEST_F(ClibHandle, LineTimeoutBoundsTheWholeLineAndIsRestored)
{
    FakeClock clock;
    transport.clock = &clock;
    transport.readTakesMicroseconds = 400000;
    transport.reads = {bytes("a"), bytes("b"), bytes("c"), bytes("d\n")};
    om_handle_set_read_timeout(handle, 1, 0);
    EXPECT_EQ(readLine(100), "abc");
    EXPECT_EQ(om_handle_get_error(handle), OM_ERROR_TIMED_OUT);
    // Each read was given only what was left of the line's second.
    const std::vector<std::pair<int, unsigned>> seen = {{1, 0}, {0, 600000}, {0, 200000}};
    EXPECT_EQ(transport.readTimeoutsSeen, seen);
    int seconds = 0;
    unsigned int microseconds = 0;
    om_handle_get_read_timeout(handle, &seconds, &microseconds);
    // Must be the caller's one second again and not the 0.2 s that the last read was given.
    EXPECT_EQ(seconds, 1);
    EXPECT_EQ(microseconds, 0u);
    EXPECT_FALSE(log.has("unable to read data from the handle, error 201 (timed out)")) << log.all();
}

TEST_F(ClibHandle, UnlimitedLineNeverTimesOut)
{
    FakeClock clock;
    transport.clock = &clock;
    // An hour per read. The product 3,600,000,000 fits an unsigned 32-bit int but would overflow a
    // signed one, so the suffixes matter.
    transport.readTakesMicroseconds = 3600u * 1000000u;
    transport.reads = {bytes("a"), bytes("b"), bytes("c\n")};
    EXPECT_EQ(readLine(100), "abc\n");
    EXPECT_EQ(om_handle_get_error(handle), 0);
    // With no limit there is nothing to subtract, so three hours of reading leave -1 and 0 in
    // place for all three reads.
    const std::vector<std::pair<int, unsigned>> seen = {{-1, 0}, {-1, 0}, {-1, 0}};
    EXPECT_EQ(transport.readTimeoutsSeen, seen);
}

TEST_F(ClibHandle, ZeroTimeoutLineGivesOnlyBufferedBytes)
{
    transport.reads = {bytes("ab\ncd")};
    EXPECT_EQ(readLine(100), "ab\n");
    // Set after the first line, whose read also brought in "cd". From here a line can be served
    // from the buffer alone.
    om_handle_set_read_timeout(handle, 0, 0);
    // The bytes come back together with the timeout error, because no line end was found. They are
    // used up by this call, so the next one returns nothing.
    EXPECT_EQ(readLine(100), "cd");
    EXPECT_EQ(om_handle_get_error(handle), OM_ERROR_TIMED_OUT);
    EXPECT_EQ(readLine(100), "");
    EXPECT_EQ(om_handle_get_error(handle), OM_ERROR_TIMED_OUT);
    EXPECT_EQ(transport.readsAsked.size(), 1u) << "no read after the first";
}

TEST_F(ClibHandle, PlainReadTakesBufferedBytesFirstThenOneReadAtMost)
{
    transport.reads = {bytes("abc\ndef"), bytes("ghi"), bytes("jkl")};
    EXPECT_EQ(readLine(100), "abc\n");
    // Two of the three buffered bytes satisfy the request in full, so the transport is not called
    // and "f" stays.
    EXPECT_EQ(read(2), "de");
    EXPECT_EQ(transport.readsAsked.size(), 1u);
    // One byte buffered, nine asked for: one read call for the rest, even
    // though it brings only three.
    EXPECT_EQ(read(10), "fghi");
    EXPECT_EQ(om_handle_get_error(handle), 0);
    EXPECT_EQ(transport.readsAsked, (std::vector<size_t>{100, 9}));
    // The buffer is gone: the next read goes to the transport whole.
    EXPECT_EQ(read(10), "jkl");
    EXPECT_EQ(transport.readsAsked, (std::vector<size_t>{100, 9, 10}));
}

TEST_F(ClibHandle, PlainReadErrors)
{
    // A failing transport after buffered bytes: the bytes count, no error.
    transport.reads = {bytes("x\ny"), fail(104)};
    EXPECT_EQ(readLine(100), "x\n");
    // The "y" is buffered, so the transport is asked for the other four bytes and fails with 104.
    // A plain read then reports success with one byte, while a line read in the same position
    // returns its bytes with the error.
    EXPECT_EQ(read(5), "y");
    EXPECT_EQ(om_handle_get_error(handle), 0);
    // A transport that reads nothing without saying why.
    transport.reads = {fail(0)};
    // The plain read turns zero bytes without an error into OM_ERROR_INTERNAL. A line read asserts
    // in the same case, as the death test below shows.
    EXPECT_EQ(read(5), "");
    EXPECT_EQ(om_handle_get_error(handle), OM_ERROR_INTERNAL);
    // No transport to read from.
    om_handle_set_read_callback(handle, nullptr);
    EXPECT_EQ(read(5), "");
    EXPECT_EQ(om_handle_get_error(handle), OM_ERROR_UNSUPPORTED);
    EXPECT_EQ(readLine(5), "");
    EXPECT_EQ(om_handle_get_error(handle), OM_ERROR_UNSUPPORTED);
    EXPECT_TRUE(logged(log, OM_LOG_ERROR, "this handle cannot be used for reading")) << log.all();
}

using ClibHandleDeathTest = ClibHandle;

TEST_F(ClibHandleDeathTest, LineReadStopsOnATransportThatBreaksItsContract)
{
    transport.reads = {fail(0)};
    // The statement runs in a child process, so the handle in this process is unharmed and
    // TearDown can still destroy it.
    EXPECT_DEATH(readLine(10), "omhandle->error != OM_ERROR_NONE");
}

TEST_F(ClibHandleDeathTest, ErrorCodesStopBelowTheCount)
{
    // The highest code that is accepted. It reads back as 223, so the count itself is 224 and is
    // the first value refused.
    om_handle_set_error(handle, OM_ERROR_COUNT - 1);
    EXPECT_EQ(om_handle_get_error(handle), 223);
    EXPECT_DEATH(om_handle_set_error(handle, OM_ERROR_COUNT), "error < OM_ERROR_COUNT.*io/omhandle");
}

struct WriteRow {
    const char* name;
    std::vector<Step> writes;
    std::vector<int> polls;
    bool pollCallback;
    // Both the return value of the write and the length of the prefix of "0123456789" that reached
    // the transport.
    size_t written;
    int error;
    int pollCalls;
    const char* message; // level 7 record, or nullptr for none
};

// Rows print as their names in test output.
void PrintTo(const WriteRow& row, std::ostream* os)
{
    *os << row.name;
}

// Error 11 is the would-block case and leads to a poll; a poll result of 0 means try again. In the
// first row 3 bytes go out, two blocked tries are each followed by a poll, and the last step takes
// the other 7. A failing poll puts its own code in place of 11. Without a poll callback the write
// stops at 6 bytes with error 0, so the short count is what tells the caller.
const WriteRow kWriteRows[] = {
    {"WouldBlockWaitsAndRetries", {bytes("3"), fail(11), fail(11), bytes("")}, {0, 0}, true, 10, 0, 2, nullptr},
    {"WaitRunsOut", {bytes("4"), fail(11)}, {201}, true, 4, 201, 1, nullptr},
    {"WaitFails", {fail(11)}, {104}, true, 0, 104, 1, "poll write callback returned error 104 (connection reset by peer)"},
    {"WouldBlockWithoutPolling", {bytes("6"), fail(11)}, {}, false, 6, 0, 0,
     "omhandle write would block but the handle does not have support for polling writes"},
    {"WriteFails", {bytes("2"), fail(32)}, {}, true, 2, 32, 0, "omhandle write returned error 32 (broken pipe)"},
};

class WriteTable : public ClibHandle, public ::testing::WithParamInterface<WriteRow> {};

TEST_P(WriteTable, WritesAllOrSaysWhyNot)
{
    const WriteRow& row = GetParam();
    transport.writes.assign(row.writes.begin(), row.writes.end());
    transport.polls.assign(row.polls.begin(), row.polls.end());
    if (!row.pollCallback)
        om_handle_set_poll_write_callback(handle, nullptr);
    EXPECT_EQ(om_handle_write(handle, "0123456789", 10), row.written);
    // Comparing the bytes as well as the count shows that after a short write the loop went on at
    // the right place, with nothing skipped or sent twice.
    EXPECT_EQ(transport.written, std::string("0123456789").substr(0, row.written));
    EXPECT_EQ(om_handle_get_error(handle), row.error);
    EXPECT_EQ(transport.pollCalls, row.pollCalls);
    if (row.message) {
        EXPECT_TRUE(logged(log, OM_LOG_WARNING, row.message)) << log.all();
    } else {
        // Blocking, retrying and a wait that runs out are normal events and must leave no record.
        EXPECT_TRUE(log.records().empty()) << log.all();
    }
}

INSTANTIATE_TEST_SUITE_P(Clib, WriteTable, ::testing::ValuesIn(kWriteRows),
                         testsupport::NameOfRow());

TEST_F(ClibHandle, ConnectSequence)
{
    struct Row {
        const char* name;
        // What the connect callback returns. Only the rows with 115 go on to waiting; 0 and 111
        // are passed straight to the caller.
        int begin;
        // Results of the successive waits. A result of 115 means wait again, and another value
        // ends the loop: {115, 115, 0} makes three calls and returns 0.
        std::vector<int> waits;
        bool waitCallback;
        int result;
        int waitCalls;
    } rows[] = {
        {"connected at once makes no wait call", 0, {}, true, 0, 0},
        {"waits while in progress", 115, {115, 115, 0}, true, 0, 3},
        {"a wait that runs out ends it", 115, {201}, true, 201, 1},
        {"a failed wait ends it", 115, {111}, true, 111, 1},
        {"in progress without a wait", 115, {}, false, 115, 0},
        {"refused at once", 111, {}, true, 111, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        transport.connectResult = row.begin;
        transport.connectWaits.assign(row.waits.begin(), row.waits.end());
        // The rows share one transport, so the count starts afresh for each.
        transport.connectWaitCalls = 0;
        // Set again for each row, because the row without a wait callback would otherwise leave it
        // missing for the row after it.
        om_handle_set_connect_wait_callback(handle, row.waitCallback ? Transport::connectWait : nullptr);
        EXPECT_EQ(om_handle_connect(handle, "host", 443), row.result);
        EXPECT_EQ(transport.connectWaitCalls, row.waitCalls);
    }
    EXPECT_TRUE(logged(log, OM_LOG_ERROR, "connect in progress but no wait callback available")) << log.all();
}

TEST_F(ClibHandle, MissingCallbacksAreRefusedWith205)
{
    om_handle_set_connect_callback(handle, nullptr);
    om_handle_set_connect_wait_callback(handle, nullptr);
    om_handle_set_write_callback(handle, nullptr);
    int port = 0;
    struct sockaddr_storage address;
    size_t length = sizeof address;
    // A value none of the calls below would produce, so finding it later shows that they returned
    // their code without storing it.
    om_handle_set_error(handle, 17);
    EXPECT_EQ(om_handle_connect_begin(handle, "host", 1), OM_ERROR_UNSUPPORTED);
    EXPECT_EQ(om_handle_connect_wait(handle), OM_ERROR_UNSUPPORTED);
    EXPECT_EQ(om_handle_get_local_port(handle, &port), OM_ERROR_UNSUPPORTED);
    EXPECT_EQ(om_handle_get_peer_name(handle, reinterpret_cast<struct sockaddr*>(&address), &length),
              OM_ERROR_UNSUPPORTED);
    EXPECT_EQ(om_handle_get_error(handle), 17) << "these calls leave the error alone";
    // Unlike the calls above, a write returns a byte count, so its refusal has to be stored in the
    // handle's error.
    EXPECT_EQ(om_handle_write(handle, "x", 1), 0u);
    EXPECT_EQ(om_handle_get_error(handle), OM_ERROR_UNSUPPORTED);
    for (const char* message :
         {"this handle cannot be used to connect", "this handle cannot be used to wait for connection",
          "this handle does not support getting the local port number",
          "this handle does not support getting the peer name", "this handle cannot be used for writing"})
        EXPECT_TRUE(logged(log, OM_LOG_ERROR, message)) << message << "\n" << log.all();
}

TEST_F(ClibHandle, AddressCallbacksFailingAreLoggedNotStored)
{
    om_handle_set_local_port_callback(handle, [](om_handle*, int*) { return 13; });
    om_handle_set_peer_name_callback(handle, [](om_handle*, struct sockaddr*, size_t*) { return 34; });
    int port = 0;
    struct sockaddr_storage address;
    size_t length = sizeof address;
    // The callback's code is returned as it is, while the handle's own error stays 0.
    EXPECT_EQ(om_handle_get_local_port(handle, &port), 13);
    EXPECT_EQ(om_handle_get_peer_name(handle, reinterpret_cast<struct sockaddr*>(&address), &length), 34);
    EXPECT_EQ(om_handle_get_error(handle), 0);
    EXPECT_TRUE(logged(log, OM_LOG_WARNING, "getting the local port for the handle failed, error 13 (permission denied)"));
    EXPECT_TRUE(logged(log, OM_LOG_WARNING, "getting the peer name for the handle failed, error 34 (out of range)"));
}

TEST_F(ClibHandle, TimeoutsStartUnlimitedAndNegativeMeansUnlimited)
{
    struct Row {
        int seconds;
        unsigned int microseconds;
        int storedSeconds;
        unsigned int storedMicroseconds;
    } rows[] = {{5, 250000, 5, 250000}, {-7, 999, -1, 0}, {0, 0, 0, 0}};
    int seconds = 0;
    // Starts at a value other than the expected 0, so the check fails if the getter does not write
    // it.
    unsigned int microseconds = 1;
    om_handle_get_write_timeout(handle, &seconds, &microseconds);
    EXPECT_EQ(seconds, -1);
    EXPECT_EQ(microseconds, 0u);
    for (const Row& row : rows) {
        om_handle_set_write_timeout(handle, row.seconds, row.microseconds);
        om_handle_set_read_timeout(handle, row.seconds, row.microseconds);
        for (auto get : {om_handle_get_write_timeout, om_handle_get_read_timeout}) {
            get(handle, &seconds, &microseconds);
            EXPECT_EQ(seconds, row.storedSeconds);
            EXPECT_EQ(microseconds, row.storedMicroseconds);
        }
    }
}

} // namespace
