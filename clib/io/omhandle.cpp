// The generic layer of the stream handle. Plain reads and writes are timed by
// the implementation; a line read times the whole line by handing the
// implementation the time left before each read. Bytes read past a newline
// wait in a 4096-byte buffer for the next read.
#define OM_ASSERT_SOURCE "io/omhandle"
#define OM_LOG_SOURCE "io/omhandle"
#include "om/omhandle.h"

#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omtimeout.h"

#include <cstring>

// State shared by the generic functions and the implementation's callbacks. A null callback means
// the operation is not supported, which the functions below report instead of calling it.
struct om_handle {
    // Lives as long as the handle and is set anew by each om_handle_read_line().
    om_timeout* linetimeout;
    // Outcome of the latest read or write, which callbacks set through om_handle_set_error(). The
    // connect, poll, port and peer functions return their code and do not store it here.
    int error;
    int writeseconds;
    unsigned int writemicroseconds;
    int readseconds;
    unsigned int readmicroseconds;
    // Null until the first line read. om_handle_read() frees it once a request asks for more than
    // it holds; a later line read allocates it again.
    unsigned char* readbuffer;
    size_t readbuffercapacity;
    // The waiting bytes are those from readposition up to, but not including, readfill; equal
    // values mean that nothing waits.
    size_t readposition;
    size_t readfill;
    // Kept for the implementation and not released here, so cleaning it up is the work of the
    // destroy callback.
    void* context;
    om_handle_destroy_callback destroy;
    om_handle_connect_callback connect;
    om_handle_connect_wait_callback connectwait;
    om_handle_read_callback read;
    om_handle_write_callback write;
    om_handle_poll_write_callback pollwrite;
    om_handle_local_port_callback localport;
    om_handle_peer_name_callback peername;
    om_handle_wakeup_callback wakeup;
};

namespace {

const size_t kReadBufferSize = 4096;

// Clears the pointer and both positions together, because a null readbuffer is how the read
// functions see that no bytes can be waiting.
void dropReadBuffer(om_handle* omhandle)
{
    om_free(omhandle->readbuffer);
    omhandle->readbuffer = nullptr;
    omhandle->readbuffercapacity = 0;
    omhandle->readposition = 0;
    omhandle->readfill = 0;
}

// Brings every negative time to one form: -5 seconds and 300 microseconds are stored as -1 and 0,
// while 2 and 500000 are stored unchanged.
void storeTimeout(int* seconds, unsigned int* microseconds, int newseconds, unsigned int newmicroseconds)
{
    OM_ASSERT(newmicroseconds < 1000000);
    if (newseconds < 0) {
        *seconds = -1;
        *microseconds = 0;
    } else {
        *seconds = newseconds;
        *microseconds = newmicroseconds;
    }
}

// Only when the 4096-byte buffer cannot be had: one byte per read, each
// within the read timeout, no line timeout.
size_t readLineUnbuffered(om_handle* omhandle, unsigned char* out, size_t size)
{
    if (!omhandle->read) {
        OM_LOG(OM_LOG_ERROR, "this handle cannot be used for reading");
        omhandle->error = OM_ERROR_UNSUPPORTED;
        return 0;
    }
    omhandle->error = OM_ERROR_NONE;
    size_t stored = 0;
    while (stored < size) {
        // A larger read could take bytes from behind the newline, and without the buffer there
        // would be nowhere to keep them for the next call.
        if (omhandle->read(omhandle, out + stored, 1) == 0) {
            OM_ASSERT(omhandle->error != OM_ERROR_NONE);
            break;
        }
        if (out[stored++] == '\n')
            break;
    }
    return stored;
}

// Takes buffered bytes up to and including the first newline, at most room
// bytes; *newline tells whether one was taken.
size_t takeBufferedLine(om_handle* omhandle, unsigned char* out, size_t room, bool* newline)
{
    // With "ab", a newline and "cd" waiting and room for 10, the newline is at index 2, so 3 bytes
    // are taken and "cd" stays. With room for 2, "ab" is taken and no newline is reported; the
    // next call then starts at the newline.
    const unsigned char* start = omhandle->readbuffer + omhandle->readposition;
    size_t available = omhandle->readfill - omhandle->readposition;
    if (available > room)
        available = room;
    const void* found = std::memchr(start, '\n', available);
    const size_t take = found ? static_cast<size_t>(static_cast<const unsigned char*>(found) - start) + 1 : available;
    std::memcpy(out, start, take);
    omhandle->readposition += take;
    *newline = found != nullptr;
    return take;
}

// Steps 6 of the line read: read straight into the caller's buffer until a
// newline, a full buffer, the end of the line time or a failure.
size_t readLineFromCallback(om_handle* omhandle, unsigned char* out, size_t size, size_t stored)
{
    // Entered only after the waiting bytes are used up, so the read buffer is free to receive what
    // follows the newline.
    while (stored < size) {
        int seconds = 0;
        unsigned int microseconds = 0;
        // The check yields the time left of the whole line, so many short reads cannot stretch the
        // line beyond its limit. Bytes already stored are still returned when time runs out, with
        // the error set.
        if (om_timeout_check(omhandle->linetimeout, &seconds, &microseconds) == 1) {
            omhandle->error = OM_ERROR_TIMED_OUT;
            break;
        }
        // The callback finds its limit in the handle's read timeout, so the remaining time
        // replaces the configured one for this call. om_handle_read_line() puts the configured
        // value back.
        storeTimeout(&omhandle->readseconds, &omhandle->readmicroseconds, seconds, microseconds);
        size_t ask = size - stored;
        if (ask > kReadBufferSize)
            ask = kReadBufferSize;
        const size_t got = omhandle->read(omhandle, out + stored, ask);
        if (got == 0) {
            // The callback must say why it read nothing.
            OM_ASSERT(omhandle->error != OM_ERROR_NONE);
            // End of file and a timeout are ordinary ways for a line to stop and are not logged;
            // an interruption is logged at debug level and other errors as warnings.
            const int error = omhandle->error;
            if (error != OM_ERROR_END_OF_FILE && error != OM_ERROR_TIMED_OUT) {
                OM_LOG(error == OM_ERROR_INTERRUPTED ? OM_LOG_DEBUG : OM_LOG_WARNING,
                       "unable to read data from the handle, error %d (%s)", error, om_error_string(error));
            }
            break;
        }
        const void* found = std::memchr(out + stored, '\n', got);
        if (found) {
            // If 10 bytes arrive with the newline at index 3, linebytes is 4 and rest is 6: the
            // caller is told of 4 bytes and 6 move to the read buffer. Those 6 also remain in the
            // caller's memory behind the returned count, which must not be taken as part of the
            // line.
            const size_t linebytes = static_cast<size_t>(static_cast<const unsigned char*>(found) - (out + stored)) + 1;
            const size_t rest = got - linebytes;
            // At most 4096 bytes were asked for, so the rest always fits.
            std::memcpy(omhandle->readbuffer, out + stored + linebytes, rest);
            omhandle->readposition = 0;
            omhandle->readfill = rest;
            stored += linebytes;
            break;
        }
        stored += got;
    }
    return stored;
}

} // namespace

extern "C" {

om_handle* om_handle_create(void)
{
    auto* omhandle = static_cast<om_handle*>(om_cmalloc(sizeof(om_handle)));
    if (!omhandle) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for omhandle");
        return nullptr;
    }
    // The line timeout is made here so that a line read never has to allocate one; without it
    // there is no handle.
    omhandle->linetimeout = om_timeout_create();
    if (!omhandle->linetimeout) {
        om_free(omhandle);
        return nullptr;
    }
    omhandle->writeseconds = -1;
    omhandle->readseconds = -1;
    return omhandle;
}

void om_handle_destroy(om_handle* omhandle)
{
    // The callback runs first, while the handle is still whole, so it can fetch its context and
    // release it. The handle must not be used after this call.
    OM_ASSERT(omhandle != NULL);
    if (omhandle->destroy)
        omhandle->destroy(omhandle);
    om_free(omhandle->readbuffer);
    om_timeout_destroy(omhandle->linetimeout);
    om_free(omhandle);
}

void om_handle_set_context(om_handle* omhandle, void* context)
{
    OM_ASSERT(omhandle != NULL);
    omhandle->context = context;
}

void* om_handle_get_context(const om_handle* omhandle)
{
    OM_ASSERT(omhandle != NULL);
    return omhandle->context;
}

// Generates one setter for each callback field. Setting null withdraws the operation again, and a
// new callback replaces the old one without any call to it.
#define OM_HANDLE_SETTER(name, type, field)                \
    void name(om_handle* omhandle, type callback)          \
    {                                                      \
        OM_ASSERT(omhandle != NULL);                       \
        omhandle->field = callback;                        \
    }

OM_HANDLE_SETTER(om_handle_set_destroy_callback, om_handle_destroy_callback, destroy)
OM_HANDLE_SETTER(om_handle_set_connect_callback, om_handle_connect_callback, connect)
OM_HANDLE_SETTER(om_handle_set_connect_wait_callback, om_handle_connect_wait_callback, connectwait)
OM_HANDLE_SETTER(om_handle_set_read_callback, om_handle_read_callback, read)
OM_HANDLE_SETTER(om_handle_set_write_callback, om_handle_write_callback, write)
OM_HANDLE_SETTER(om_handle_set_poll_write_callback, om_handle_poll_write_callback, pollwrite)
OM_HANDLE_SETTER(om_handle_set_local_port_callback, om_handle_local_port_callback, localport)
OM_HANDLE_SETTER(om_handle_set_peer_name_callback, om_handle_peer_name_callback, peername)
OM_HANDLE_SETTER(om_handle_set_wakeup_callback, om_handle_wakeup_callback, wakeup)

#undef OM_HANDLE_SETTER

void om_handle_set_write_timeout(om_handle* omhandle, int seconds, unsigned int microseconds)
{
    // The limit is only stored: om_handle_write() does not measure time itself, so the callbacks
    // have to fetch and apply it.
    OM_ASSERT(omhandle != NULL);
    storeTimeout(&omhandle->writeseconds, &omhandle->writemicroseconds, seconds, microseconds);
}

void om_handle_set_read_timeout(om_handle* omhandle, int seconds, unsigned int microseconds)
{
    // For a plain read this is the limit the callback applies to one call; om_handle_read_line()
    // takes it as the limit for the whole line.
    OM_ASSERT(omhandle != NULL);
    storeTimeout(&omhandle->readseconds, &omhandle->readmicroseconds, seconds, microseconds);
}

void om_handle_get_write_timeout(const om_handle* omhandle, int* seconds, unsigned int* microseconds)
{
    OM_ASSERT(omhandle != NULL);
    OM_ASSERT(seconds != NULL);
    OM_ASSERT(microseconds != NULL);
    *seconds = omhandle->writeseconds;
    *microseconds = omhandle->writemicroseconds;
}

void om_handle_get_read_timeout(const om_handle* omhandle, int* seconds, unsigned int* microseconds)
{
    OM_ASSERT(omhandle != NULL);
    OM_ASSERT(seconds != NULL);
    OM_ASSERT(microseconds != NULL);
    *seconds = omhandle->readseconds;
    *microseconds = omhandle->readmicroseconds;
}

void om_handle_set_error(om_handle* omhandle, int error)
{
    OM_ASSERT(omhandle != NULL);
    OM_ASSERT(error >= 0 && error < OM_ERROR_COUNT);
    omhandle->error = error;
}

int om_handle_get_error(const om_handle* omhandle)
{
    OM_ASSERT(omhandle != NULL);
    return omhandle->error;
}

// Starts a connection and passes on the callback's code. OM_ERROR_IN_PROGRESS means that
// om_handle_connect_wait() has to follow; om_handle_connect() does both steps.
int om_handle_connect_begin(om_handle* omhandle, const char* hostname, int port)
{
    OM_ASSERT(omhandle != NULL);
    OM_ASSERT(hostname != NULL);
    OM_ASSERT(port > 0 && port < 65536);
    if (!omhandle->connect) {
        OM_LOG(OM_LOG_ERROR, "this handle cannot be used to connect");
        return OM_ERROR_UNSUPPORTED;
    }
    return omhandle->connect(omhandle, hostname, port);
}

int om_handle_connect_wait(om_handle* omhandle)
{
    OM_ASSERT(omhandle != NULL);
    if (!omhandle->connectwait) {
        OM_LOG(OM_LOG_ERROR, "this handle cannot be used to wait for connection");
        return OM_ERROR_UNSUPPORTED;
    }
    return omhandle->connectwait(omhandle);
}

int om_handle_connect(om_handle* omhandle, const char* hostname, int port)
{
    int result = om_handle_connect_begin(omhandle, hostname, port);
    // Each wait may end with the connection still in progress, so it is repeated until another
    // code comes back. How long this lasts depends on the wait callback, as no time is counted
    // here.
    while (result == OM_ERROR_IN_PROGRESS) {
        if (!omhandle->connectwait) {
            OM_LOG(OM_LOG_ERROR, "connect in progress but no wait callback available");
            return result;
        }
        result = omhandle->connectwait(omhandle);
    }
    return result;
}

// Serves waiting bytes first, then calls the read callback at most once, so fewer bytes than count
// is a normal result and not the end of the data.
size_t om_handle_read(om_handle* omhandle, void* buffer, size_t count)
{
    OM_ASSERT(omhandle != NULL);
    OM_ASSERT(buffer != NULL);
    OM_ASSERT(count > 0);
    auto* out = static_cast<unsigned char*>(buffer);
    omhandle->error = OM_ERROR_NONE;
    size_t buffered = 0;
    if (omhandle->readbuffer) {
        // With 5 bytes waiting and a count of 8, the 5 are copied, the buffer is dropped and the
        // callback is asked for 3 more. With a count of 4, only the buffer is used and 1 byte
        // keeps waiting.
        buffered = omhandle->readfill - omhandle->readposition;
        if (buffered > count)
            buffered = count;
        std::memcpy(out, omhandle->readbuffer + omhandle->readposition, buffered);
        omhandle->readposition += buffered;
        if (buffered == count)
            return count;
        dropReadBuffer(omhandle);
    }
    if (!omhandle->read) {
        if (buffered > 0)
            return buffered;
        OM_LOG(OM_LOG_ERROR, "this handle cannot be used for reading");
        omhandle->error = OM_ERROR_UNSUPPORTED;
        return 0;
    }
    // A callback that reads nothing without saying why leaves this.
    omhandle->error = OM_ERROR_INTERNAL;
    const size_t total = buffered + omhandle->read(omhandle, out + buffered, count - buffered);
    // Bytes that were delivered outweigh a failure of the callback: the call counts as a success,
    // and the next read asks the callback again.
    if (total > 0)
        omhandle->error = OM_ERROR_NONE;
    return total;
}

// Returns the number of bytes stored, newline included, and adds no terminating zero. A missing
// newline at the end means that the buffer was full, the data ended, time ran out or a read
// failed.
size_t om_handle_read_line(om_handle* omhandle, void* buffer, size_t size)
{
    OM_ASSERT(omhandle != NULL);
    OM_ASSERT(buffer != NULL);
    OM_ASSERT(size > 0);
    auto* out = static_cast<unsigned char*>(buffer);
    // readLineFromCallback() overwrites the read timeout with the shrinking remainder; without
    // these copies each line would leave the next one less time.
    const int savedseconds = omhandle->readseconds;
    const unsigned int savedmicroseconds = omhandle->readmicroseconds;
    om_timeout_set(omhandle->linetimeout, savedseconds, savedmicroseconds);
    // The buffer must exist before the callback is used, because bytes behind a newline can arrive
    // with any read and could not be given back.
    if (!omhandle->readbuffer) {
        omhandle->readbuffer = static_cast<unsigned char*>(om_malloc(kReadBufferSize));
        if (!omhandle->readbuffer)
            return readLineUnbuffered(omhandle, out, size);
        omhandle->readbuffercapacity = kReadBufferSize;
        omhandle->readposition = 0;
        omhandle->readfill = 0;
    }
    omhandle->error = OM_ERROR_NONE;
    size_t stored = 0;
    if (omhandle->readposition < omhandle->readfill) {
        bool newline = false;
        stored = takeBufferedLine(omhandle, out, size, &newline);
        // A full caller's buffer ends the call even in mid-line; the rest of the line stays where
        // it is and is returned by the next call.
        if (newline || stored == size)
            return stored;
    }
    if (!omhandle->read) {
        if (stored > 0)
            return stored;
        OM_LOG(OM_LOG_ERROR, "this handle cannot be used for reading");
        omhandle->error = OM_ERROR_UNSUPPORTED;
        return 0;
    }
    stored = readLineFromCallback(omhandle, out, size, stored);
    // All ways out of the callback loop pass here, failures too, so the configured timeout is in
    // place again.
    omhandle->readseconds = savedseconds;
    omhandle->readmicroseconds = savedmicroseconds;
    return stored;
}

// Repeats the write callback until everything is written or a failure stops it, so the return
// value can be less than count and must be compared with it.
size_t om_handle_write(om_handle* omhandle, const void* data, size_t count)
{
    OM_ASSERT(omhandle != NULL);
    OM_ASSERT(data != NULL);
    OM_ASSERT(count > 0);
    if (!omhandle->write) {
        OM_LOG(OM_LOG_ERROR, "this handle cannot be used for writing");
        omhandle->error = OM_ERROR_UNSUPPORTED;
        return 0;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    omhandle->error = OM_ERROR_NONE;
    size_t written = 0;
    while (written < count) {
        const size_t wrote = omhandle->write(omhandle, bytes + written, count - written);
        written += wrote;
        // Progress, however small, leads straight to another write; the error is looked at only
        // when nothing was written.
        if (written >= count || wrote > 0)
            continue;
        // A would-block answer is the one failure worth waiting out with the poll callback; others
        // end the write with the bytes counted so far.
        if (omhandle->error != OM_ERROR_WOULD_BLOCK) {
            OM_LOG(OM_LOG_WARNING, "omhandle write returned error %d (%s)", omhandle->error,
                   om_error_string(omhandle->error));
            break;
        }
        omhandle->error = OM_ERROR_NONE;
        if (!omhandle->pollwrite) {
            OM_LOG(OM_LOG_WARNING,
                   "omhandle write would block but the handle does not have support for polling writes");
            break;
        }
        const int polled = omhandle->pollwrite(omhandle);
        // A timeout while waiting is not logged, but it is stored as the handle's error like other
        // poll failures, which tells the caller why the count is short.
        if (polled != OM_ERROR_NONE) {
            if (polled != OM_ERROR_TIMED_OUT)
                OM_LOG(OM_LOG_WARNING, "poll write callback returned error %d (%s)", polled, om_error_string(polled));
            omhandle->error = polled;
            break;
        }
    }
    return written;
}

// Polls once and returns the code directly; unlike om_handle_write(), it leaves the handle's
// stored error alone.
int om_handle_poll_write(om_handle* omhandle)
{
    OM_ASSERT(omhandle != NULL);
    if (!omhandle->pollwrite) {
        OM_LOG(OM_LOG_ERROR, "this handle does not have support for polling writes");
        return OM_ERROR_UNSUPPORTED;
    }
    return omhandle->pollwrite(omhandle);
}

int om_handle_get_local_port(om_handle* omhandle, int* port)
{
    OM_ASSERT(omhandle != NULL);
    OM_ASSERT(port != NULL);
    if (!omhandle->localport) {
        OM_LOG(OM_LOG_ERROR, "this handle does not support getting the local port number");
        return OM_ERROR_UNSUPPORTED;
    }
    const int result = omhandle->localport(omhandle, port);
    if (result != OM_ERROR_NONE)
        OM_LOG(OM_LOG_WARNING, "getting the local port for the handle failed, error %d (%s)", result,
               om_error_string(result));
    return result;
}

int om_handle_get_peer_name(om_handle* omhandle, struct sockaddr* address, size_t* length)
{
    OM_ASSERT(omhandle != NULL);
    OM_ASSERT(address != NULL);
    OM_ASSERT(length != NULL);
    // The length is passed to the callback by pointer, so the caller must set it to a positive
    // value before the call.
    OM_ASSERT(*length > 0);
    if (!omhandle->peername) {
        OM_LOG(OM_LOG_ERROR, "this handle does not support getting the peer name");
        return OM_ERROR_UNSUPPORTED;
    }
    const int result = omhandle->peername(omhandle, address, length);
    if (result != OM_ERROR_NONE)
        OM_LOG(OM_LOG_WARNING, "getting the peer name for the handle failed, error %d (%s)", result,
               om_error_string(result));
    return result;
}

} // extern "C"
