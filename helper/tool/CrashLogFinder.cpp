/*
 * Finds crash reports of chosen processes and boils each down to a type and a short text. `find`
 * drives the work: `findFiles` picks candidates by name and modification time, `readCrashDump`
 * loads a bounded part of each, and `reduce` keeps the telling lines. Reports that are older than
 * one already seen for the process, unreadable, empty after reduction or duplicates in text are
 * left out of the result, yet they still count towards the newest time handed back to the caller.
 */
#include "helper/tool/CrashLogFinder.h"

#include "common/Log.h"
#include "common/VELStringUtil.h"
#include "common/VELWalkTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <set>

namespace {

// The lines that identify a crash outside a crashed thread's section, in the
// order they are tested; the first match decides whether the line is a type.
struct KeptLine {
    const char* text;
    bool isType;
};
// Order matters: "Exception Type: " also contains "Exception ", so it has to come first or the
// line would be kept without becoming the type. The texts are searched anywhere in a line, so "OS
// Version: " is kept through "Version: ".
const KeptLine kKeptLines[] = {
    {"Process: ", false},           {"Path: ", false},          {"Version: ", false},
    {"Identifier: ", false},        {"Crashed Thread: ", false}, {"Termination Reason: ", true},
    {"Exception Type: ", true},     {"Exception ", false},       {"Library not loaded:", false},
    {"Dyld Error Message: ", false}, {"Symbol not found: ", false}, {"Referenced from: ", false},
    {"Expected in :", false},
};

bool beginsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

// "Tavelo_stamp_host.crash" gives "Tavelo", and "a_b_c_d" gives "a_b". A name without "_" comes
// back whole, extension included.
std::string OMCrashFinder::processNameOf(const std::string& fileName)
{
    // Up to the second "_" from the end; with one "_" the part before it.
    const size_t last = fileName.rfind('_');
    if (last == std::string::npos)
        return fileName;
    // Keeps `last - 1` below from wrapping to `npos`, which would make the second search cover the
    // whole name.
    if (last == 0)
        return std::string();
    const size_t second = fileName.rfind('_', last - 1);
    return fileName.substr(0, second == std::string::npos ? last : second);
}

OMCrashFinder::FoundFiles OMCrashFinder::findFiles() const
{
    FoundFiles found;
    for (const std::string& folder : folders) {
        VELUtils::walkTree(folder, true, false, false, false, [&](const VELUtils::WalkTreeCallbackArgs& entry) {
            if (!endsWith(entry.path, ".crash"))
                return true;
            const std::string name = processNameOf(entry.path.substr(entry.path.rfind('/') + 1));
            if (std::find(processNames.begin(), processNames.end(), name) == processNames.end())
                return true;
            struct stat info {};
            // `lstat` takes the time of the entry itself, not of a link's target. A failed call
            // gives -1, which is not above a stored time of 0 or more, so the file is passed over.
            // The comparison is strict: a report whose time equals the stored one is not taken
            // again.
            const int64_t time = ::lstat(entry.path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_mtime) : -1;
            if (time > lastScanTime)
                found[entry.path] = {name, time};
            return true;
        });
    }
    return found;
}

// Walks the content line by line in two states. Inside a section each line is kept until a blank
// one; outside, only lines matching `kKeptLines` are. A later type line replaces an earlier one,
// and "crash" remains when none is met. Returns false, with `text` untouched, when nothing was
// kept.
bool OMCrashFinder::reduce(const std::string& content, std::string& type, std::string& text)
{
    type = "crash";
    std::vector<std::string> kept;
    bool inSection = false;
    bool nextIsType = false;
    const auto sectionLine = [&](const std::string& line) {
        // A blank line closes the section and also cancels a pending type, so a heading with
        // nothing below it leaves `type` alone.
        if (line.empty()) {
            inSection = false;
            nextIsType = false;
            return;
        }
        if (nextIsType) {
            type = line;
            nextIsType = false;
        }
        kept.push_back(line);
    };
    size_t start = 0;
    // `<=` together with `end + 1` handles a last line without a newline: for "a\nb", size 3,
    // `start` goes 0, 2, 4 and the loop ends after "b". Empty content yields one empty line, which
    // is not kept.
    while (start <= content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        const std::string line = content.substr(start, end - start);
        start = end + 1;
        if (beginsWith(line, "Thread ") && line.find(" Crashed::") != std::string::npos) {
            inSection = true;
            sectionLine(line);
        } else if (beginsWith(line, "Application Specific Information:")) {
            kept.push_back(line);
            inSection = true;
            // Set after the heading is stored, so the line below becomes the type: "abort()
            // called" under this heading is reported as the type.
            nextIsType = true;
        } else if (inSection) {
            sectionLine(line);
        } else {
            for (const KeptLine& rule : kKeptLines) {
                if (line.find(rule.text) == std::string::npos)
                    continue;
                kept.push_back(line);
                if (rule.isType)
                    type = line;
                break;
            }
        }
    }
    if (kept.empty())
        return false;
    text.clear();
    for (size_t i = 0; i < kept.size(); ++i)
        text += (i ? "\n" : "") + kept[i];
    return true;
}

OMCrashFinder::CrashRecords OMCrashFinder::find(int64_t& newestTime) const
{
    newestTime = 0;
    CrashRecords records;
    std::map<std::string, int64_t> newestOfProcess;
    std::set<size_t> hashes;
    for (const auto& [path, file] : findFiles()) {
        const auto& [name, time] = file;
        // Taken before any of the skips below, so the time covers files that yield no record too.
        newestTime = std::max(newestTime, time);
        const auto seen = newestOfProcess.find(name);
        // Equal times pass; a strictly earlier one is skipped before its file is read.
        if (seen != newestOfProcess.end() && time < seen->second) {
            OM::Log(OM::LogDebug, "find") << "ignored older crash log " << name;
            continue;
        }
        newestOfProcess[name] = time;
        const std::string content = readCrashDump(path);
        if (content.empty())
            continue;
        std::string type;
        std::string text;
        if (!reduce(content, type, text))
            continue;
        // Only the reduced text is hashed, so two files that differ just in dropped lines count as
        // one and the first visited is kept.
        if (!hashes.insert(std::hash<std::string>()(text)).second) {
            OM::Log(OM::LogDebug, "find") << "ignored duplicate crash log";
            continue;
        }
        records[path] = {type, text};
    }
    return records;
}

std::string readCrashDump(const std::string& path)
{
    // Never through a link, never a device or a pipe: root reads what a
    // user may have placed here.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // The check is made on the open descriptor, so the file tested is the file read. `O_NONBLOCK`
    // above keeps the open from waiting on a pipe that has no writer.
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        OM::Log(OM::LogDebug, "readCrashDump") << "File not found or not readable:" << path;
        return std::string();
    }
    // A larger file is not refused; its first `kMaxReportBytes` bytes are read.
    const size_t size = std::min(static_cast<size_t>(info.st_size), OMCrashFinder::kMaxReportBytes);
    std::string content;
    try {
        content.resize(size);
    } catch (const std::bad_alloc& error) {
        ::close(fd);
        OM::Log(OM::LogError, "readCrashDump")
            << "Failed to allocate memory for file's contents. size:" << static_cast<unsigned long long>(size)
            << "err:" << error.what();
        return std::string();
    }
    size_t done = 0;
    // `read` may deliver less than asked, so it is repeated from `done`. An interrupted call is
    // retried, while end of file or another error stops the loop with what has arrived.
    while (done < size) {
        const ssize_t n = ::read(fd, &content[done], size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // Cuts off the zero bytes left by the first `resize` when fewer than `size` bytes came in.
    content.resize(done);
    return content;
}
