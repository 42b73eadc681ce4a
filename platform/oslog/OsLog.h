// OsLog: the system log, one handle per subsystem and category.
//
// Entries go to a file per subsystem under the log folder
// ("<subsystem>.log", one line per entry with time, process, type and
// category) and, when a syslog socket is present, to syslog as well. Which
// entry types are kept comes from OsLogConfig; the configuration file is
// checked again whenever it changes, so raising a subsystem's level takes
// effect for the next entry of a running program.
//
// Writing never fails towards the caller: an entry that cannot be stored is
// dropped. A handle is safe to use from several threads; each entry is one
// write() so lines of different threads and processes do not interleave.
#pragma once

#include "platform/oslog/OsLogConfig.h"
#include "platform/syslog/SysLogSocket.h"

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
    std::string logDir;
    std::string configPath;
    std::string syslogSocket;

    static OsLogLocations fromEnvironment();
};

class OsLog {
public:
    static std::shared_ptr<OsLog> create(const std::string& subsystem, const std::string& category,
                                         const OsLogLocations& locations = OsLogLocations::fromEnvironment());
    ~OsLog();
    OsLog(const OsLog&) = delete;
    OsLog& operator=(const OsLog&) = delete;

    bool isTypeEnabled(OsLogType type) const;
    // Stores one entry of the type when that type is enabled.
    void write(OsLogType type, const std::string& text);

    const std::string& subsystem() const { return m_subsystem; }
    const std::string& category() const { return m_category; }
    std::string filePath() const;

private:
    OsLog(std::string subsystem, std::string category, OsLogLocations locations);
    // Returns the configuration, reloaded when the file changed; m_mutex held.
    const OsLogConfig& currentConfig() const;
    void openFile();
    void sendToSyslog(OsLogType type, const std::string& text);

    const std::string m_subsystem;
    const std::string m_category;
    const OsLogLocations m_locations;

    mutable std::mutex m_mutex;
    mutable OsLogConfig m_config;
    mutable bool m_configKnown = false;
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
