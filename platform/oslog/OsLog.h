// OsLog: the system log, one handle per subsystem and category.
//
// Entries go to a file per subsystem under the log folder
// ("<subsystem>.log", one line per entry with time, process, type and
// category) and, when a syslog socket is present, to syslog as well. Which
// entry types are kept comes from OsLogConfig; the configuration file is
// read again when it changes, so raising a subsystem's level takes effect in
// a running program.
//
// The configuration file, the file's size (for the cap) and a missing
// syslog socket are looked at again at most once per checkInterval, so an
// entry costs its write and nothing more: a changed configuration takes
// effect within that interval. The size is also looked at whenever this
// handle's own entries may have taken the file to its cap, and after every
// 1/128 of the cap this handle wrote.
//
// Writing never fails towards the caller: an entry that cannot be stored is
// dropped. A handle is safe to use from several threads; each entry (or
// batch of entries made earlier, each with its own time and thread) is one
// write() so lines of different threads and processes do not interleave.
//
// A subsystem's file is rotated once it would grow past maxFileBytes: it
// becomes "<subsystem>.log.1" (replacing the one before) and a new file is
// started, so the folder holds at most about twice the cap per subsystem
// whatever a program is made to log. Programs sharing a file agree on the
// rotation through a lock on the file; a handle still writing into a
// rotated file moves to the new one at its next entry past the cap. The new
// file keeps the owner of the one it replaces, and a program that may not
// rename in the folder rotates in place (the entries copied into the
// rotated file, its own emptied), so a file handed to a service user's
// program stays its own and capped.
#pragma once

#include "platform/oslog/OsLogConfig.h"
#include "platform/syslog/SysLogSocket.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace OM {

// Where the log lives. fromEnvironment() puts everything below OMVPN_ROOT
// (default "/"): the folder /var/log/ombrix, the configuration
// /etc/ombrix/oslog.conf and the syslog socket /dev/log, so a test under a
// temporary root never writes to the host's log.
struct OsLogLocations {
    static constexpr long long kDefaultMaxFileBytes = 4LL * 1024 * 1024;

    std::string logDir;
    std::string configPath;
    std::string syslogSocket;
    long long maxFileBytes = kDefaultMaxFileBytes;
    // How long the configuration, the file's size and a missing syslog
    // socket are taken as last seen.
    std::chrono::milliseconds checkInterval{1000};
    // The folder is the user's own (forCurrentUser): a set-id program makes,
    // opens and rotates its file there with its user's rights alone, so a
    // link the user put on the way leads its writes nowhere only the
    // program's ids may write.
    bool usersOwn = false;

    static OsLogLocations fromEnvironment();
    // The same, with the current user's own log folder
    // (OmPaths::userLogFolder) in place of the maker's.
    static OsLogLocations forCurrentUser();
};

// When and on which thread an entry was made: what its line names.
struct OsLogStamp {
    struct timespec time {};
    long threadId = 0;
};

// An entry made earlier, written later: its line carries its own stamp. The
// text is not owned; it must outlive the write.
struct OsLogEntry {
    OsLogType type = OsLogType::Info;
    OsLogStamp stamp;
    const char* text = nullptr;
    size_t length = 0;
};

class OsLog {
public:
    static std::shared_ptr<OsLog> create(const std::string& subsystem, const std::string& category,
                                         const OsLogLocations& locations = OsLogLocations::fromEnvironment());
    ~OsLog();
    OsLog(const OsLog&) = delete;
    OsLog& operator=(const OsLog&) = delete;

    // Hands the subsystem's file (and its rotated copy) to a program that
    // runs as another user than the one who owns the log folder: a root
    // set-up prepares them for a service user's program, which may write
    // its entries but not make files in the folder. The files are made when
    // missing (never through a link) and given to owner and group; true when
    // both are regular files of theirs.
    static bool prepareFileFor(const std::string& subsystem, uid_t owner, gid_t group,
                               const OsLogLocations& locations = OsLogLocations::fromEnvironment());

    // The calling thread's stamp, now.
    static OsLogStamp stampNow();

    bool isTypeEnabled(OsLogType type) const;
    // Stores one entry of the type when that type is enabled.
    void write(OsLogType type, const std::string& text);
    // Stores the entries whose types are enabled, in the given order, with
    // as few write() calls as the cap allows (one while no rotation falls
    // inside): lines stay whole and together in the file.
    void write(const OsLogEntry* entries, size_t count);

    const std::string& subsystem() const { return m_subsystem; }
    const std::string& category() const { return m_category; }
    std::string filePath() const;

private:
    OsLog(std::string subsystem, std::string category, OsLogLocations locations);
    // Returns the configuration, reloaded when the file changed; m_mutex held.
    const OsLogConfig& currentConfig() const;
    void openFile();
    // Runs `work`, which names paths in the log folder, with the rights the
    // folder asks for (usersOwn).
    void inLogFolder(const std::function<void()>& work) const;
    // Moves to a fresh file when this entry would take the current one past
    // the cap; m_mutex held.
    void rotateIfFull(size_t entryBytes);
    // Whether rotateIfFull must look at the file for an entry of this size
    // (otherwise it only counts it); m_mutex held.
    bool sizeCheckDue(size_t entryBytes, int64_t nowNs) const;
    // Appends "<head>[<category>] <text>\n" to line; m_mutex held.
    void appendLine(std::string& line, OsLogType type, const OsLogStamp& stamp, const char* text, size_t length);
    void sendToSyslog(OsLogType type, const std::string& text);
    // "<date> <time>.<microseconds>+0000 <pid>:<tid> <type> " into head;
    // its length. m_mutex held.
    size_t entryHead(OsLogType type, const OsLogStamp& stamp, char* head, size_t size);

    const std::string m_subsystem;
    const std::string m_category;
    const OsLogLocations m_locations;

    mutable std::mutex m_mutex;
    mutable OsLogConfig m_config;
    mutable bool m_configKnown = false;
    mutable int64_t m_configCheckedNs = 0; // coarse monotonic clock
    // The file's size when last asked and what this handle wrote since.
    long long m_fileBytes = 0;
    long long m_writtenSince = 0;
    int64_t m_sizeCheckedNs = 0;
    bool m_sizeKnown = false;
    int64_t m_syslogRetryNs = 0;
    time_t m_stampSecond = 0;
    char m_stamp[48] = {};
    size_t m_stampLength = 0;
    mutable struct {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modifiedNs = 0;
    } m_configStamp;
    int m_fd = -1;
    SysLogSocket m_syslog;
};

} // namespace OM
