// A temporary folder that is removed with everything in it when the object
// goes away, also when the test fails. `prefix` names it in /tmp (or
// $TMPDIR), so a folder a failed run left behind shows which test made it.
#pragma once

#include <string>

namespace testsupport {

// A folder where root alone makes names, and every folder above it is
// root's and writable by no one else (the temporary folder is open to all):
// for a tree a test needs judged as one only root could have made, such as
// the folder an installed program loads its libraries from.
std::string rootOnlyTempBase();

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "omvpn-test");
    // In `base` instead of the temporary folder.
    TempDir(const std::string& prefix, const std::string& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    // Makes `relative` (and its parents) inside the folder; its full path.
    std::string makeDirs(const std::string& relative) const;

private:
    std::string m_path;
};

// Reads and writes whole files.
std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& content);

} // namespace testsupport
