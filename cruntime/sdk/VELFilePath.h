// VELFilePath: a path text with forward slashes only, which grows by
// components, moves up to its parent folder, creates itself as a folder and
// answers whether it names a folder or anything at all.
#pragma once

#include <string>

class VELFilePath {
public:
    VELFilePath() = default;
    // Every "\" of `path` becomes "/".
    explicit VELFilePath(const std::string& path);
    VELFilePath(const VELFilePath&) = default;
    VELFilePath& operator=(const VELFilePath&) = default;
    virtual ~VELFilePath();

    const std::string& path() const { return m_path; }
    std::string toString() const { return m_path; }
    // A folder, or a symbolic link to one.
    bool isDirectory() const;
    bool exists() const;
    // Adds "/" (unless the path ends with one) and the component with its
    // "\" turned into "/"; an empty component changes nothing.
    VELFilePath& append(const std::string& component);
    VELFilePath& append(const char* component);

    // Moves to the parent folder (ending with "/") when that folder exists;
    // otherwise the path stays and the answer is false.
    bool cdUp();
    // Creates the folder with its missing parents; an empty path fails, an
    // existing folder succeeds untouched, a file in the way fails (logged
    // with the runtime's error code).
    bool mkpath() const;

private:
    std::string m_path;
};
