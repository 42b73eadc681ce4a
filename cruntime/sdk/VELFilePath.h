// VELFilePath: a path text with forward slashes only, which grows by
// components and answers whether it names a folder or anything at all.
#pragma once

#include <string>

class VELFilePath {
public:
    // Every "\" of `path` becomes "/".
    explicit VELFilePath(const std::string& path);
    virtual ~VELFilePath();

    const std::string& path() const { return m_path; }
    // A folder, or a symbolic link to one.
    bool isDirectory() const;
    bool exists() const;
    // Adds "/" (unless the path ends with one) and the component with its
    // "\" turned into "/"; an empty component changes nothing.
    void append(const std::string& component);

private:
    std::string m_path;
};
