// The C log: one record fans a message out to up to five sinks.
#define OM_ASSERT_SOURCE "util/omlog"
#include "cruntime/util/omassert.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/ommutex.h"
#include "om/omstring.h"
#include "om/omtime.h"
#include "platform/syslog/SysLog.h"

#include <atomic>
#include <cstring>
#include <mutex>

// One log record: the settings of each sink plus two text buffers reused from message to message.
// A sink writes a message when it is on and its level is at least the message's level: at level 8,
// a message of level 8 is written and one of level 9 is dropped.
struct om_log {
    // Null until the first message that some sink takes in threaded mode; logFormatted creates it.
    om_mutex* mutex;
    // Grown by formatInto and kept for the next message, as is the message buffer; both are freed
    // with the record.
    char* prefix;
    size_t prefixCapacity;
    char* message;
    size_t messageCapacity;
    int callbackOn;
    om_log_callback_t callback;
    void* callbackUserdata;
    int callbackLevel;
    int logfileOn;
    // Owned copy of the name; while null, kDefaultLogFile is used.
    char* logfileName;
    // Null until the first message for this sink opens it, and again after a rename. The record
    // closes it, even when the caller supplied it.
    FILE* logfile;
    int logfileLevel;
    int stdoutOn;
    int stdoutLevel;
    int stderrOn;
    int stderrLevel;
    int syslogOn;
    int syslogFacility;
    int syslogLevel;
    // Indexed by log level; the value is combined with the facility by a bitwise or.
    int syslogMap[OM_LOG_LEVEL_MAX + 1];
};

namespace {

// State shared by the whole process: the default record and the values that
// om_log_macro_set_values leaves for om_log_macro_format.
struct LogState {
    om_log_t* defaultLog;
    // Stays null unless threaded initialisation was asked for.
    om_mutex* macroMutex;
    om_log_t* macroLog;
    int macroLevel;
    // Borrowed pointer: the string must outlive the following om_log_macro_format call.
    const char* macroSource;
    int macroLine;
};

LogState* gState = nullptr;
// Becomes true after the macro mutex exists, and tells logFormatted to lock the record it writes
// to.
std::atomic<bool> gThreaded{false};
// Guards the lazy creation of the state and of the records' own mutexes,
// which two threads could otherwise both try at once.
std::mutex gCreateMutex;

const int kDefaultSyslogMap[OM_LOG_LEVEL_MAX + 1] = {7, 0, 0, 1, 2, 3, 3, 4, 4, 5, 6, 5, 6, 7, 7, 7, 7};
const char* const kDefaultLogFile = "omdefault.log";

// The caller must hold gCreateMutex. Repeated calls are harmless, and a threaded call after a
// plain one adds just the missing mutex. If that mutex cannot be created, the state and default
// record stay in place and a later call can try again.
int initLocked(bool threaded)
{
    if (!gState) {
        auto* state = static_cast<LogState*>(om_cmalloc(sizeof(LogState)));
        if (!state)
            return -1;
        // This runs under gCreateMutex, so om_log_create must not call resolve, which would lock
        // the same non-recursive mutex again.
        state->defaultLog = om_log_create();
        if (!state->defaultLog) {
            om_free(state);
            return -1;
        }
        // Published once complete, so a failed attempt leaves gState null.
        gState = state;
    }
    if (threaded && !gState->macroMutex) {
        gState->macroMutex = om_mutex_create();
        if (!gState->macroMutex)
            return -1;
        gThreaded = true;
    }
    return 0;
}

// The record to use: the caller's, or the default one (created on demand).
om_log_t* resolve(om_log_t* omlog)
{
    if (omlog)
        return omlog;
    std::lock_guard<std::mutex> lock(gCreateMutex);
    if (initLocked(false) != 0)
        return nullptr;
    return gState->defaultLog;
}

// Levels outside the map's range use its nearest entry: a caller's stray
// level must never read past the table.
int mapIndex(int level)
{
    return level < 0 ? 0 : (level > OM_LOG_LEVEL_MAX ? OM_LOG_LEVEL_MAX : level);
}

// Formats into *buffer, replacing it by one of exactly the needed size when
// the text does not fit. 0, or -1 on a format error or without memory.
int formatInto(char** buffer, size_t* capacity, size_t* length, const char* format, va_list args)
{
    va_list first;
    // Formatting consumes an argument list, and the text may have to be formatted twice, so each
    // pass works on its own copy.
    va_copy(first, args);
    // A new record has a null buffer of capacity 0, which om_vsnprintf accepts as a pure
    // measurement.
    int needed = om_vsnprintf(*buffer, *capacity, format, first);
    va_end(first);
    if (needed < 0)
        return -1;
    // The extra byte is for the terminator: "hello" needs 5, so a capacity of 5 is replaced by 6,
    // while a capacity of 6 is kept.
    if (static_cast<size_t>(needed) + 1 > *capacity) {
        char* bigger = static_cast<char*>(om_malloc(static_cast<size_t>(needed) + 1));
        if (!bigger)
            return -1;
        // Freed after the new block is secured, so running out of memory leaves the old buffer and
        // capacity valid. The old text need not be copied, as it is formatted anew.
        om_free(*buffer);
        *buffer = bigger;
        *capacity = static_cast<size_t>(needed) + 1;
        va_list second;
        va_copy(second, args);
        om_vsnprintf(*buffer, *capacity, format, second);
        va_end(second);
    }
    *length = static_cast<size_t>(needed);
    return 0;
}

// Turns the variable arguments into the va_list that formatInto takes, with the record's prefix
// buffer as the target.
int formatPrefix(om_log_t* omlog, size_t* length, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = formatInto(&omlog->prefix, &omlog->prefixCapacity, length, format, args);
    va_end(args);
    return result;
}

// Time stamp, prefix and message as one line; the number of failed writes.
int writeLine(FILE* file, bool raw, time_t now, const char* prefix, const char* message, size_t length)
{
    // Each part that fails adds one: stamp, prefix, message with newline, and flush, so one line
    // can count up to 4. A failed part does not stop the later ones.
    int failures = 0;
    // Raw drops the time stamp alone; a prefix and the closing newline are still written.
    if (!raw) {
        struct tm local;
        unsigned fields[6] = {0, 0, 0, 0, 0, 0};
        // When the conversion fails the fields stay zero and the stamp reads "0000-00-00 00:00:00
        // ".
        if (om_localtime_r(&now, &local)) {
            fields[0] = static_cast<unsigned>(local.tm_year + 1900);
            fields[1] = static_cast<unsigned>(local.tm_mon + 1);
            fields[2] = static_cast<unsigned>(local.tm_mday);
            fields[3] = static_cast<unsigned>(local.tm_hour);
            fields[4] = static_cast<unsigned>(local.tm_min);
            fields[5] = static_cast<unsigned>(local.tm_sec);
        }
        char stamp[64];
        int count = om_snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u ", fields[0], fields[1],
                                fields[2], fields[3], fields[4], fields[5]);
        if (count < 0 || std::fwrite(stamp, 1, static_cast<size_t>(count), file) != static_cast<size_t>(count))
            ++failures;
    }
    if (prefix) {
        size_t prefixLength = std::strlen(prefix);
        if (std::fwrite(prefix, 1, prefixLength, file) != prefixLength || std::fputc(' ', file) == EOF)
            ++failures;
    }
    if (std::fwrite(message, 1, length, file) != length || std::fputc('\n', file) == EOF)
        ++failures;
    // Flushed after every line, so the text has left the stdio buffer before the call returns.
    if (std::fflush(file) != 0)
        ++failures;
    return failures;
}

// Returns nothing, so trouble here is not counted among writeMessage's failures. Without memory
// for the copy a fixed text replaces the message; without memory for the joined text a notice
// replaces the prefix.
void sendSyslog(om_log_t* omlog, int level, const char* prefix, const char* message)
{
    // With the default facility 8, level 5 maps to 3 and the priority is 8 | 3 = 11.
    int priority = omlog->syslogFacility | omlog->syslogMap[mapIndex(level)];
    char* copy = om_strdup(message);
    if (!copy) {
        OM::SysLog::send(priority, "not enough memory for logging string");
        return;
    }
    if (prefix) {
        char* joined = om_strdupf("%s %s", prefix, copy);
        if (joined) {
            OM::SysLog::send(priority, joined);
            om_free(joined);
        } else {
            OM::SysLog::send(priority, std::string("<not enough memory for prefix> ") + copy);
        }
    } else {
        OM::SysLog::send(priority, copy);
    }
    om_free(copy);
}

// Whether any sink writes a message of the level: one that none writes is
// not even formatted (a library's debug records cost nothing unless asked
// for).
bool anySinkTakes(const om_log_t* omlog, int level)
{
    return (omlog->callbackOn && omlog->callbackLevel >= level) || (omlog->logfileOn && omlog->logfileLevel >= level) ||
           (omlog->stdoutOn && omlog->stdoutLevel >= level) || (omlog->stderrOn && omlog->stderrLevel >= level) ||
           (omlog->syslogOn && omlog->syslogLevel >= level);
}

// Writes one formatted message to every selected sink; 0 minus the failures.
int writeMessage(om_log_t* omlog, int level, bool raw, const char* prefix, const char* message, size_t length)
{
    // Read once, so that all sinks show the same time for one message.
    const time_t now = om_time(nullptr);
    int failures = 0;
    // An enabled callback that was never set counts as a failure, as does a nonzero return. The
    // callback gets the message without its prefix. In threaded mode om_log calls it with the
    // record's mutex held, so it must not log to that record through om_log again.
    if (omlog->callbackOn && omlog->callbackLevel >= level) {
        if (!omlog->callback || omlog->callback(message, length, level, now, omlog->callbackUserdata) != 0)
            ++failures;
    }
    if (omlog->logfileOn && omlog->logfileLevel >= level) {
        // Opened on first use and for appending. If that fails the handle stays null, and the next
        // message tries again.
        if (!omlog->logfile)
            omlog->logfile = std::fopen(omlog->logfileName ? omlog->logfileName : kDefaultLogFile, "a");
        if (!omlog->logfile)
            ++failures;
        else
            failures += writeLine(omlog->logfile, raw, now, prefix, message, length);
    }
    if (omlog->stdoutOn && omlog->stdoutLevel >= level)
        failures += writeLine(stdout, raw, now, prefix, message, length);
    if (omlog->stderrOn && omlog->stderrLevel >= level)
        failures += writeLine(stderr, raw, now, prefix, message, length);
    if (omlog->syslogOn && omlog->syslogLevel >= level)
        sendSyslog(omlog, level, prefix, message);
    return -failures;
}

// Shared path of om_log and om_log_raw: pick the record, drop unwanted levels, lock, format into
// the record's buffer, write. Returns 0 also when no sink wants the level, and -1 for one or
// several failures.
int logFormatted(om_log_t* omlog, int level, bool raw, const char* format, va_list args)
{
    OM_ASSERT(format != NULL);
    omlog = resolve(omlog);
    if (!omlog)
        return -1;
    if (!anySinkTakes(omlog, level))
        return 0;
    if (gThreaded && !omlog->mutex) {
        std::lock_guard<std::mutex> lock(gCreateMutex);
        if (!omlog->mutex)
            omlog->mutex = om_mutex_create();
    }
    // Held in a local so that the unlock below matches the lock even if gThreaded changes in
    // between. The lock spans formatting and writing because the message buffer is shared by all
    // users of the record.
    om_mutex* held = gThreaded ? omlog->mutex : nullptr;
    if (held)
        om_mutex_lock(held);
    size_t length = 0;
    int result = formatInto(&omlog->message, &omlog->messageCapacity, &length, format, args);
    if (result == 0)
        result = writeMessage(omlog, level, raw, nullptr, omlog->message, length);
    if (held)
        om_mutex_unlock(held);
    return result == 0 ? 0 : -1;
}

int logWithPrefix(om_log_t* omlog, int level, const char* source, int line, const char* format, va_list args)
{
    OM_ASSERT(format != NULL);
    omlog = resolve(omlog);
    if (!omlog)
        return -1;
    if (!anySinkTakes(omlog, level))
        return 0;
    size_t length = 0;
    if (formatPrefix(omlog, &length, "%s:%d[%d]", source ? source : "", line, level) != 0)
        return -1;
    // Overwrites the prefix length stored in the same variable; writeLine measures the prefix
    // itself, so just the message length matters from here on.
    if (formatInto(&omlog->message, &omlog->messageCapacity, &length, format, args) != 0)
        return -1;
    return writeMessage(omlog, level, false, omlog->prefix, omlog->message, length) == 0 ? 0 : -1;
}

} // namespace

extern "C" {

int om_log_init(void)
{
    std::lock_guard<std::mutex> lock(gCreateMutex);
    return initLocked(false);
}

int om_log_init_threaded(void)
{
    std::lock_guard<std::mutex> lock(gCreateMutex);
    return initLocked(true);
}

// Destroys the default record and the macro mutex, so neither may be in use at this point. Records
// the caller created are left alone. A later call that needs the state builds it anew with default
// settings.
void om_log_uninit(void)
{
    std::lock_guard<std::mutex> lock(gCreateMutex);
    if (!gState)
        return;
    // Destroyed before the state that holds the pointer to it is freed.
    if (gState->macroMutex)
        om_mutex_destroy(gState->macroMutex);
    om_log_destroy(gState->defaultLog);
    om_free(gState);
    gState = nullptr;
    gThreaded = false;
}

// The memory comes zeroed, so what is not set here starts off or null: stderr is the one sink that
// is on, and the buffers, file and mutex appear when first needed.
om_log_t* om_log_create(void)
{
    auto* omlog = static_cast<om_log_t*>(om_cmalloc(sizeof(om_log_t)));
    if (!omlog)
        return nullptr;
    omlog->callbackLevel = OM_LOG_LEVEL_MAX;
    omlog->logfileLevel = 8;
    omlog->stdoutLevel = 8;
    omlog->stderrOn = 1;
    omlog->stderrLevel = 8;
    omlog->syslogFacility = 8;
    omlog->syslogLevel = 8;
    std::memcpy(omlog->syslogMap, kDefaultSyslogMap, sizeof kDefaultSyslogMap);
    return omlog;
}

// Closes the log file whether the record opened it or received it from the caller. The default
// record is released through om_log_uninit instead, which also clears gState.
void om_log_destroy(om_log_t* omlog)
{
    OM_ASSERT(omlog != NULL);
    om_free(omlog->prefix);
    om_free(omlog->message);
    om_free(omlog->logfileName);
    if (omlog->logfile)
        std::fclose(omlog->logfile);
    if (omlog->mutex)
        om_mutex_destroy(omlog->mutex);
    om_free(omlog);
}

int om_log_syslog_map(om_log_t* omlog, int level, int priority)
{
    // Rejected here rather than clamped as in mapIndex, and before resolve, so a bad level does
    // not create the default record.
    if (level < 0 || level > OM_LOG_LEVEL_MAX)
        return -1;
    omlog = resolve(omlog);
    if (!omlog)
        return -1;
    omlog->syslogMap[level] = priority;
    return 0;
}

// Does not switch the sink on; om_log_callback_enable does that. The userdata pointer is handed
// back on each call and is not freed here.
void om_log_callback_set(om_log_t* omlog, om_log_callback_t callback, void* userdata)
{
    if ((omlog = resolve(omlog))) {
        omlog->callback = callback;
        omlog->callbackUserdata = userdata;
    }
}

// The first argument is the function name with its whole parameter list, and the record parameter
// must be called omlog because the body uses that name. A null record selects the default one; if
// that cannot be created, the setting is silently dropped.
#define OM_LOG_SETTER(name, statement)           \
    void name                                    \
    {                                            \
        if ((omlog = resolve(omlog))) {          \
            statement;                           \
        }                                        \
    }

OM_LOG_SETTER(om_log_callback_enable(om_log_t* omlog), omlog->callbackOn = 1)
OM_LOG_SETTER(om_log_callback_disable(om_log_t* omlog), omlog->callbackOn = 0)
OM_LOG_SETTER(om_log_callback_set_level(om_log_t* omlog, int level), omlog->callbackLevel = level)
OM_LOG_SETTER(om_log_logfile_enable(om_log_t* omlog), omlog->logfileOn = 1)
OM_LOG_SETTER(om_log_logfile_disable(om_log_t* omlog), omlog->logfileOn = 0)
OM_LOG_SETTER(om_log_logfile_set_level(om_log_t* omlog, int level), omlog->logfileLevel = level)
OM_LOG_SETTER(om_log_stdout_enable(om_log_t* omlog), omlog->stdoutOn = 1)
OM_LOG_SETTER(om_log_stdout_disable(om_log_t* omlog), omlog->stdoutOn = 0)
OM_LOG_SETTER(om_log_stdout_set_level(om_log_t* omlog, int level), omlog->stdoutLevel = level)
OM_LOG_SETTER(om_log_stderr_enable(om_log_t* omlog), omlog->stderrOn = 1)
OM_LOG_SETTER(om_log_stderr_disable(om_log_t* omlog), omlog->stderrOn = 0)
OM_LOG_SETTER(om_log_stderr_set_level(om_log_t* omlog, int level), omlog->stderrLevel = level)
OM_LOG_SETTER(om_log_syslog_enable(om_log_t* omlog), omlog->syslogOn = 1)
OM_LOG_SETTER(om_log_syslog_disable(om_log_t* omlog), omlog->syslogOn = 0)
OM_LOG_SETTER(om_log_syslog_set_level(om_log_t* omlog, int level), omlog->syslogLevel = level)
OM_LOG_SETTER(om_log_syslog_set_facility(om_log_t* omlog, int facility), omlog->syslogFacility = facility)

int om_log_logfile_set_name(om_log_t* omlog, const char* name)
{
    OM_ASSERT(name != NULL);
    if (!(omlog = resolve(omlog)))
        return -1;
    // Copied before the old name is freed, so a failure changes nothing and the record's current
    // name may itself be passed in.
    char* copy = om_strdup(name);
    if (!copy)
        return -1;
    om_free(omlog->logfileName);
    omlog->logfileName = copy;
    // Closing the old file makes the next message open the one with the new name.
    if (omlog->logfile) {
        std::fclose(omlog->logfile);
        omlog->logfile = nullptr;
    }
    return 0;
}

// The record takes over the handle and closes it later. Passing null closes the present file, and
// the next message reopens it by name.
void om_log_logfile_set_filehandle(om_log_t* omlog, FILE* file)
{
    if (!(omlog = resolve(omlog)))
        return;
    // Setting the same handle again must not close it, as it stays in use.
    if (omlog->logfile && omlog->logfile != file)
        std::fclose(omlog->logfile);
    omlog->logfile = file;
}

// Closes and reopens the file by name, so once the old file has been renamed, writing goes on in a
// new one. With the sink off it does nothing and reports success.
int om_log_logfile_recreate(om_log_t* omlog)
{
    if (!(omlog = resolve(omlog)))
        return -1;
    if (!omlog->logfileOn)
        return 0;
    if (omlog->logfile)
        std::fclose(omlog->logfile);
    // On failure the handle becomes null, not stale, and the next message tries to open the file
    // again.
    omlog->logfile = std::fopen(omlog->logfileName ? omlog->logfileName : kDefaultLogFile, "a");
    return omlog->logfile ? 0 : -1;
}

int om_log(om_log_t* omlog, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = logFormatted(omlog, level, false, format, args);
    va_end(args);
    return result;
}

int om_log_raw(om_log_t* omlog, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = logFormatted(omlog, level, true, format, args);
    va_end(args);
    return result;
}

int om_log_macro(om_log_t* omlog, int level, const char* source, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = logWithPrefix(omlog, level, source, line, format, args);
    va_end(args);
    return result;
}

namespace {

// Gives up gCreateMutex before the caller waits on the returned mutex. The thread holding the
// macro mutex may need gCreateMutex in resolve, so waiting with both would deadlock.
om_mutex* macroMutex()
{
    std::lock_guard<std::mutex> lock(gCreateMutex);
    return gState ? gState->macroMutex : nullptr;
}

} // namespace

// In threaded mode, lock, set the values, format and unlock must run as one sequence: the values
// sit in a single shared place, and another thread could otherwise replace them before they are
// used. Without threaded initialisation this does nothing.
void om_log_macro_mutex_lock(void)
{
    if (om_mutex* mutex = macroMutex())
        om_mutex_lock(mutex);
}

void om_log_macro_mutex_unlock(void)
{
    if (om_mutex* mutex = macroMutex())
        om_mutex_unlock(mutex);
}

void om_log_macro_set_values(om_log_t* omlog, int level, const char* source, int line)
{
    {
        std::lock_guard<std::mutex> lock(gCreateMutex);
        if (initLocked(false) != 0)
            return;
    }
    // May be null; logWithPrefix then picks the default record.
    gState->macroLog = omlog;
    gState->macroLevel = level;
    gState->macroSource = source;
    gState->macroLine = line;
}

int om_log_macro_format(const char* format, ...)
{
    // Without a state there are no stored values to use: om_log_macro_set_values must have run
    // first.
    if (!gState)
        return -1;
    va_list args;
    va_start(args, format);
    int result = logWithPrefix(gState->macroLog, gState->macroLevel, gState->macroSource, gState->macroLine,
                               format, args);
    va_end(args);
    return result;
}

} // extern "C"
