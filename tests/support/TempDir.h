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

// A copy of `file` where only root can have put it: under rootOnlyTempBase(),
// made once a process for each file, removed at the process's exit; "" when
// it cannot be made. A set-id program takes a signing anchor only from such
// a place, and the build tree, which holds the build's anchor, may lie in a
// folder of a user's.
std::string rootOnlyCopy(const std::string& file);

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
