// OpenedFiles: every file that a process of the test's mount namespace
// opens (or runs) from the moment the object is made, as the kernel reports
// it (fanotify, needs root). A tracer cannot show what a set-id program
// opens (the kernel does not apply the bit to a traced exec); fanotify only
// watches. The marks are on the mounts of the caller's mount namespace, so
// the test makes one of its own first (PrivateAccounts does): then only the
// test's own processes are seen, never the machine's others, and the
// queue (unbounded) holds everything until a thread of the object's reads
// it. Pseudo filesystems (proc, sysfs, cgroups) are not watched: they hold
// no file a user writes; nor is a mount the kernel refuses to watch (a test
// shows that the files it cares about were seen).
//
// userCanWrite() judges a file the way its user could change it: by its
// owner and mode and by every folder on its way (one the user may write
// lets them put another file in its place, unless its sticky bit keeps
// others' entries).
#pragma once

#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

class OpenedFiles {
public:
    struct Opened {
        pid_t pid = 0;
        // The file's place as the opening process's namespace sees it,
        // links resolved.
        std::string path;
        // The file as it was opened.
        struct stat stat {};
        // Opened to be run.
        bool exec = false;
    };

    OpenedFiles()
    {
        m_fd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_UNLIMITED_QUEUE, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
        if (m_fd < 0 || ::pipe2(m_stop, O_CLOEXEC) != 0) {
            m_error = std::string("no fanotify: ") + std::strerror(errno);
            return;
        }
        std::ifstream mounts("/proc/self/mountinfo");
        for (std::string line; std::getline(mounts, line);) {
            // id parent major:minor root mount-point options ... - type source ...
            std::istringstream fields(line);
            std::string id, parent, device, root, point, word, type;
            fields >> id >> parent >> device >> root >> point;
            while (fields >> word && word != "-") {
            }
            fields >> type;
            if (kPseudo.count(type) || type.rfind("cgroup", 0) == 0)
                continue;
            const std::string where = unescape(point);
            if (::fanotify_mark(m_fd, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN | FAN_OPEN_EXEC, AT_FDCWD, where.c_str())
                    != 0
                && where == "/") {
                m_error = "cannot watch /: " + std::string(std::strerror(errno));
                return;
            }
        }
        m_reader = std::thread([this] { read(); });
        m_ok = true;
    }

    ~OpenedFiles()
    {
        if (m_reader.joinable()) {
            const char byte = 0;
            (void)!::write(m_stop[1], &byte, 1);
            m_reader.join();
        }
        for (int fd : {m_fd, m_stop[0], m_stop[1]})
            if (fd >= 0)
                ::close(fd);
    }

    OpenedFiles(const OpenedFiles&) = delete;
    OpenedFiles& operator=(const OpenedFiles&) = delete;

    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }

    // What `pid` opened so far since it started to run `program` (the
    // files it opened before, while another program, are not that
    // program's), each file once, in order. `lost` tells whether the kernel
    // dropped any event (then the list is not the whole).
    std::vector<Opened> openedBy(pid_t pid, const std::string& program, bool& lost) const
    {
        struct stat programStat {};
        const bool known = ::stat(program.c_str(), &programStat) == 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        lost = m_lost;
        std::vector<Opened> found;
        std::set<std::string> seen;
        bool running = false;
        for (const Opened& opened : m_opened) {
            if (opened.pid != pid)
                continue;
            running = running
                      || (known && opened.exec && opened.stat.st_dev == programStat.st_dev
                          && opened.stat.st_ino == programStat.st_ino);
            if (running && seen.insert(opened.path).second)
                found.push_back(opened);
        }
        return found;
    }

    // Whether the user (`uid`, with the one group `gid`) may change what is
    // at `path`: write the file, or replace it or a folder on its way.
    // `file` is the file as it was opened.
    static bool userCanWrite(const std::string& path, const struct stat& file, uid_t uid, gid_t gid)
    {
        if (mayWrite(file, uid, gid))
            return true;
        std::string folder = "/";
        struct stat folderStat {};
        if (::lstat("/", &folderStat) != 0)
            return true;
        size_t start = 1;
        while (start < path.size()) {
            const size_t end = std::min(path.find('/', start), path.size());
            const std::string entry = path.substr(0, end);
            struct stat entryStat {};
            if (::lstat(entry.c_str(), &entryStat) != 0)
                entryStat = file;  // gone by now (a file it removed): judged as it was
            const bool sticky = folderStat.st_mode & S_ISVTX;
            if (mayWrite(folderStat, uid, gid) && (!sticky || entryStat.st_uid == uid || folderStat.st_uid == uid))
                return true;
            folderStat = entryStat;
            start = end + 1;
        }
        return false;
    }

private:
    static inline const std::set<std::string> kPseudo{"proc", "sysfs", "devpts", "mqueue", "debugfs", "tracefs",
                                                      "securityfs", "pstore", "bpf", "configfs", "fusectl",
                                                      "binfmt_misc", "hugetlbfs", "autofs", "efivarfs"};

    static bool mayWrite(const struct stat& st, uid_t uid, gid_t gid)
    {
        // An owner may give itself the right to write.
        return st.st_uid == uid || (st.st_gid == gid && (st.st_mode & S_IWGRP)) || (st.st_mode & S_IWOTH);
    }

    // mountinfo writes a blank, tab, newline and backslash as octal escapes.
    static std::string unescape(const std::string& text)
    {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 3 < text.size()) {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    void read()
    {
        alignas(fanotify_event_metadata) char buffer[64 * 1024];
        for (;;) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents)
                return;
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            if (length <= 0)
                continue;
            std::vector<Opened> batch;
            bool lost = false;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->mask & FAN_Q_OVERFLOW)
                    lost = true;
                if (event->fd < 0)
                    continue;
                Opened opened;
                opened.pid = event->pid;
                opened.exec = event->mask & FAN_OPEN_EXEC;
                char target[PATH_MAX];
                const ssize_t size =
                    ::readlink(("/proc/self/fd/" + std::to_string(event->fd)).c_str(), target, sizeof target - 1);
                if (size > 0 && ::fstat(event->fd, &opened.stat) == 0) {
                    opened.path.assign(target, static_cast<size_t>(size));
                    const std::string deleted = " (deleted)";
                    if (opened.path.size() > deleted.size()
                        && opened.path.compare(opened.path.size() - deleted.size(), deleted.size(), deleted) == 0)
                        opened.path.resize(opened.path.size() - deleted.size());
                    batch.push_back(opened);
                }
                ::close(event->fd);
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lost = m_lost || lost;
            m_opened.insert(m_opened.end(), batch.begin(), batch.end());
        }
    }

    int m_fd = -1;
    int m_stop[2] = {-1, -1};
    bool m_ok = false;
    std::string m_error;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::vector<Opened> m_opened;
    bool m_lost = false;
};

} // namespace testsupport
