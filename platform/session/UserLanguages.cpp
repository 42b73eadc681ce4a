/*
 * Builds a user's list of languages, most preferred first, from the account record, the user's own
 * locale file and then the system's. readSmallFile fetches each text, valueOf picks a key's value
 * and addList appends its entries. A missing or refused file reads as empty text and adds nothing,
 * so later sources still count. Duplicates are kept, and the list may be empty.
 */
#include "platform/session/UserLanguages.h"

#include "platform/directory/Directory.h"
#include "platform/paths/OmPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace OM {

namespace {

constexpr size_t kMaxFileSize = 64 * 1024;

// The text of a small regular file (no link); with checkOwner, `owner` or
// root must own it.
std::string readSmallFile(const std::string& path, bool checkOwner, uid_t owner)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the S_ISREG test below
    // then turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::string();
    struct stat info {};
    std::string text;
    // These checks use the open descriptor, so they hold for the very file that is read, even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<size_t>(info.st_size) <= kMaxFileSize
        && (!checkOwner || info.st_uid == owner || info.st_uid == 0)) {
        char buffer[4096];
        ssize_t got;
        // The limit is applied again because the file may grow after fstat. Text that passes it is
        // dropped whole, not cut. An interrupted read is tried again.
        while (text.size() <= kMaxFileSize && ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)))
            if (got > 0)
                text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return text.size() > kMaxFileSize ? std::string() : text;
}

// The value of `key=` in a key=value text (quotes removed), or "".
std::string valueOf(const std::string& text, const std::string& key)
{
    std::istringstream lines(text);
    std::string line;
    std::string value;
    // The last assignment of the key wins, as it would in a shell.
    while (std::getline(lines, line)) {
        const size_t start = line.find_first_not_of(" \t");
        // Comparing the key together with '=' keeps "LANG" from matching a "LANGUAGE=" line.
        if (start == std::string::npos || line.compare(start, key.size() + 1, key + "=") != 0)
            continue;
        value = line.substr(start + key.size() + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        // At least two characters are needed, so a lone quote is not taken for a pair.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
    }
    return value;
}

// "C", "POSIX" and forms such as "C.UTF-8" name no language: "de:C:en" adds "de" and "en".
void addList(std::vector<std::string>& languages, const std::string& list)
{
    std::istringstream items(list);
    std::string item;
    while (std::getline(items, item, ':')) {
        if (item.empty() || item == "C" || item == "POSIX" || item.rfind("C.", 0) == 0)
            continue;
        languages.push_back(item);
    }
}

void addLocaleFile(std::vector<std::string>& languages, const std::string& text)
{
    addList(languages, valueOf(text, "LANGUAGE"));
    addList(languages, valueOf(text, "LANG"));
}

} // namespace

std::vector<std::string> preferredLanguagesOfUser(uid_t uid)
{
    std::vector<std::string> languages;
    UserAccount account;
    if (Directory::userById(uid, account)) {
        // The name becomes the last part of a path, so a slash or a leading dot, as in "..", could
        // lead out of the users folder.
        if (!account.name.empty() && account.name.find('/') == std::string::npos && account.name[0] != '.') {
            const std::string record = OmPaths::underRoot("/var/lib/AccountsService/users/" + account.name);
            addList(languages, valueOf(readSmallFile(record, false, 0), "Language"));
        }
        if (!account.home.empty() && account.home[0] == '/')
            addLocaleFile(languages, readSmallFile(account.home + "/.config/locale.conf", true, uid));
    }
    std::string system = readSmallFile(OmPaths::underRoot("/etc/locale.conf"), false, 0);
    // The fallback depends on the text, not on the keys: a first file that has text but no
    // language still keeps the second from being read.
    if (system.empty())
        system = readSmallFile(OmPaths::underRoot("/etc/default/locale"), false, 0);
    addLocaleFile(languages, system);
    return languages;
}

} // namespace OM
