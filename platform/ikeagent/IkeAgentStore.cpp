/*
 * Keeps one configuration as a JSON file in the store's folder. save writes a temporary file and
 * renames it over the old one, so load finds either the previous content or the new, not a
 * half-written mix. The methods share no state but the folder name and take no lock.
 */
#include "platform/ikeagent/IkeAgentStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/Log.h"

IkeAgentStore::IkeAgentStore(std::string folder) : m_folder(std::move(folder)) {}

std::string IkeAgentStore::path() const
{
    return m_folder + "/" + kFileName;
}

std::optional<IkeAgentConfiguration> IkeAgentStore::load() const
{
    std::ifstream in(path());
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    // Broken JSON, a missing key and a wrong type all throw and are treated like an absent
    // configuration, with the file left in place. The on-demand rules alone may be missing and
    // then become an empty object.
    try {
        const nlohmann::json j = nlohmann::json::parse(text.str());
        IkeAgentConfiguration c;
        c.server = j.at("server").get<std::string>();
        c.localizedDescription = j.at("localizedDescription").get<std::string>();
        c.localIdentifier = j.at("localIdentifier").get<std::string>();
        c.onDemandEnabled = j.at("onDemandEnabled").get<bool>();
        c.onDemandRules = j.value("onDemandRules", nlohmann::json::object());
        if (c.server.empty() || c.localIdentifier.empty())
            throw std::runtime_error("empty server or local identifier");
        return c;
    } catch (const std::exception& e) {
        OMLOG(OM::LogError) << "unusable configuration file " << path() << ": " << e.what();
        return std::nullopt;
    }
}

bool IkeAgentStore::save(const IkeAgentConfiguration& c) const
{
    std::error_code ec;
    std::filesystem::create_directories(m_folder, ec);
    if (ec) {
        OMLOG(OM::LogError) << "cannot create " << m_folder << ": " << ec.message();
        return false;
    }
    const nlohmann::json j = {
        {"server", c.server},
        {"localizedDescription", c.localizedDescription},
        {"localIdentifier", c.localIdentifier},
        {"onDemandEnabled", c.onDemandEnabled},
        {"onDemandRules", c.onDemandRules},
    };
    const std::string text = j.dump();
    // The temporary file lies in the same folder because rename replaces a file atomically only
    // within one file system.
    std::string tmpl = path() + ".XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) {
        OMLOG(OM::LogError) << "cannot write in " << m_folder << " errno: " << errno;
        return false;
    }
    bool ok = fchmod(fd, 0600) == 0;
    size_t done = 0;
    // write may take part of the text: of 100 bytes it may accept 60, and the next round sends the
    // other 40. A return of 0 counts as failure, which prevents an endless loop.
    while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    ok = ok && fsync(fd) == 0;
    // close stands on the left so that it runs even after an earlier failure.
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmpl.c_str(), path().c_str()) != 0)
        ok = false;
    if (!ok) {
        OMLOG(OM::LogError) << "cannot store the configuration, errno: " << errno;
        unlink(tmpl.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself last through a crash. A failure here is not
    // reported, since the new file is already in place.
    int dirFd = open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

bool IkeAgentStore::remove() const
{
    // A file that is already gone counts as removed, so the call can be repeated.
    if (unlink(path().c_str()) == 0 || errno == ENOENT)
        return true;
    OMLOG(OM::LogError) << "cannot remove " << path() << " errno: " << errno;
    return false;
}
