/*
 * Works from names alone: the owner's process id is parsed out of a namespace or folder name and
 * probed, and the entry is stale when no such process exists. The sweep takes namespaces first and
 * kills the processes inside before deleting the name, because they are looked up by that name.
 * Temporary folders follow.
 */
#include "tests/e2e/StaleLeftovers.h"

#include "tests/support/Subprocess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace e2e {

namespace {

// The process id that follows `prefix` in `name`, ended by `end`; 0 when the
// name is not of that form.
pid_t ownerOf(const std::string& name, const std::string& prefix, char end)
{
    if (name.rfind(prefix, 0) != 0)
        return 0;
    const size_t from = prefix.size();
    size_t to = from;
    while (to < name.size() && name[to] >= '0' && name[to] <= '9')
        ++to;
    // At most nine digits fit a pid_t, so stol cannot overflow. With prefix "run-" and end '-',
    // "run-123-4" gives from 4, to 7 and id 123; "run-123" gives 0 because nothing follows the
    // digits.
    if (to == from || to == name.size() || name[to] != end || to - from > 9)
        return 0;
    return static_cast<pid_t>(std::stol(name.substr(from, to - from)));
}

bool gone(pid_t pid)
{
    // Signal 0 only tests for existence. An id of 0 would address the caller's own process group,
    // and EPERM means a live process of another user, so only ESRCH counts.
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Takes the first word of each line, since ip netns list may print "name (id: 0)".
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream first(line);
        std::string word;
        if (first >> word)
            found.push_back(word);
    }
    return found;
}

} // namespace

std::vector<std::string> staleNames(const std::vector<std::string>& names, const std::vector<std::string>& prefixes)
{
    std::vector<std::string> stale;
    for (const std::string& name : names)
        for (const std::string& prefix : prefixes)
            if (gone(ownerOf(name, prefix, '-'))) {
                stale.push_back(name);
                // A name that fits two prefixes is listed once.
                break;
            }
    return stale;
}

void killProcessesIn(const std::string& name)
{
    const auto pids = testsupport::run({"/usr/sbin/ip", "netns", "pids", name});
    for (const std::string& pid : words(pids.out))
        ::kill(static_cast<pid_t>(std::atol(pid.c_str())), SIGKILL);
}

std::vector<std::string> sweepStaleLeftovers(const std::vector<std::string>& namespacePrefixes,
                                             const std::string& folderPrefix)
{
    std::vector<std::string> removed;
    const auto listed = testsupport::run({"/usr/sbin/ip", "netns", "list"});
    for (const std::string& name : staleNames(words(listed.out), namespacePrefixes)) {
        killProcessesIn(name);
        testsupport::run({"/usr/sbin/ip", "netns", "delete", name});
        removed.push_back("namespace " + name);
    }
    namespace fs = std::filesystem;
    const char* base = std::getenv("TMPDIR");
    std::error_code error;
    // An unset or empty TMPDIR means /tmp.
    for (const auto& entry : fs::directory_iterator(base && *base ? base : "/tmp", error)) {
        const std::string name = entry.path().filename().string();
        if (gone(ownerOf(name, folderPrefix, '.'))) {
            fs::remove_all(entry.path(), error);
            removed.push_back("folder " + entry.path().string());
        }
    }
    return removed;
}

} // namespace e2e
