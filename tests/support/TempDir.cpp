/*
 * Makes temporary folders that live as long as their TempDir, and reads and writes whole files.
 * Both constructors let mkdtemp choose a free name and create the folder, open to its owner alone;
 * the destructor removes the tree. The root-only copies share one such folder and a map of those
 * made, both kept until the process exits and used under one mutex.
 */
#include "tests/support/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace testsupport {

TempDir::TempDir(const std::string& prefix)
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = buffer.data();
}

TempDir::TempDir(const std::string& prefix, const std::string& base)
{
    std::string pattern = base + "/" + prefix + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed in " + base);
    m_path = buffer.data();
}

std::string rootOnlyTempBase()
{
    // A memory file system of root's on Debian, emptied at each boot.
    return "/run";
}

std::string rootOnlyCopy(const std::string& file)
{
    static std::mutex mutex;
    static std::map<std::string, std::string> copies;
    std::lock_guard<std::mutex> lock(mutex);
    const auto known = copies.find(file);
    if (known != copies.end())
        return known->second;
    static TempDir folder("omvpn-root-only", rootOnlyTempBase());
    ::chmod(folder.path().c_str(), 0755);
    // Numbered folders keep equal file names apart: a/x.pem goes to 0/x.pem, then b/x.pem to
    // 1/x.pem.
    const std::string place = folder.makeDirs(std::to_string(copies.size()));
    ::chmod(place.c_str(), 0755);
    const std::string copy = place + "/" + std::filesystem::path(file).filename().string();
    std::error_code error;
    std::filesystem::copy_file(file, copy, error);
    if (error || ::chown(copy.c_str(), 0, 0) != 0 || ::chmod(copy.c_str(), 0644) != 0)
        return {};
    // Only a finished copy is remembered.
    copies[file] = copy;
    return copy;
}

TempDir::~TempDir()
{
    // With an error code remove_all reports failure without throwing, which would end the program
    // in a destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::makeDirs(const std::string& relative) const
{
    const std::string made = file(relative);
    std::error_code ec;
    std::filesystem::create_directories(made, ec);
    // The path comes back even when the folders could not be made.
    return made;
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened reads as "", just like an empty one.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(out);
}

} // namespace testsupport
