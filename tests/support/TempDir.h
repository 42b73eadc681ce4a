// A temporary folder that is removed with everything in it when the object
// goes away, also when the test fails.
#pragma once

#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Reads and writes whole files.
std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& content);

} // namespace testsupport
