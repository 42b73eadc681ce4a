/*
 * Keeps a path as text with forward slashes and asks the runtime's UTF-8 file functions about it.
 * Backslashes are replaced in the constructor and in append(), so the other methods need to handle
 * only "/". cdUp() and mkpath() both rely on isDirectory(), which turns its own failures into a
 * plain false after logging them.
 */
#include "cruntime/sdk/VELFilePath.h"

#include "common/Log.h"
#include "common/VELStringUtil.h"
#include "om/omutf8.h"

#include <algorithm>

namespace {

std::string forwardSlashes(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

} // namespace

VELFilePath::VELFilePath(const std::string& path) : m_path(forwardSlashes(path)) {}

VELFilePath::~VELFilePath() = default;

bool VELFilePath::isDirectory() const
{
    om_utf8stat* status = om_utf8stat_create();
    if (!status) {
        OMLOG(OM::LogWarning) << "Failed to create stat context";
        return false;
    }
    bool directory = false;
    int ret = om_utf8stat_lstat(status, m_path.c_str());
    if (ret != 0) {
        OMLOG(OM::LogTrace) << "Failed to stat, ret:" << ret;
    } else {
        int flag = om_utf8stat_is_directory(status);
        // The result has three outcomes: 1 is a folder, 0 is something else, and a negative number
        // is a failed check, which is logged and then treated as no folder.
        if (flag < 0)
            OMLOG(OM::LogWarning) << "Failed to check if is directory:" << m_path;
        directory = flag == 1;
    }
    // Both the failed and the successful stat arrive here, so the status object is released once
    // on either path.
    om_utf8stat_destroy(status);
    return directory;
}

bool VELFilePath::exists() const
{
    if (isDirectory())
        return true;
    int result = om_utf8file_exists(m_path.c_str());
    if (result < 0) {
        OMLOG(OM::LogWarning) << "Failed to check if file exists:" << m_path;
        return false;
    }
    return result == 1;
}

VELFilePath& VELFilePath::append(const std::string& component)
{
    if (component.empty())
        return *this;
    // An empty path gets the slash as well: appending "x" to "" gives "/x", not "x".
    if (m_path.empty() || m_path.back() != '/')
        m_path += '/';
    m_path += forwardSlashes(component);
    return *this;
}

VELFilePath& VELFilePath::append(const char* component)
{
    return append(std::string(component ? component : ""));
}

bool VELFilePath::cdUp()
{
    std::vector<std::string> parts = splitString(m_path, "/");
    if (parts.empty()) {
        OMLOG(OM::LogWarning) << "No path parts";
        return false;
    }
    // A trailing "/" leaves an empty last part: "a/b/" goes up to "a/" just
    // as "a/b" does.
    if (parts.back().empty())
        parts.pop_back();
    if (!parts.empty())
        parts.pop_back();
    std::string parent = joinStrings("/", parts);
    if (!parent.empty() && parent.back() != '/')
        parent += '/';
    // The parent is tested in a separate object, so m_path is replaced only once the folder is
    // known to exist. For "a/b" the candidate is "a/".
    VELFilePath candidate(parent);
    if (!candidate.isDirectory())
        return false;
    m_path = candidate.m_path;
    return true;
}

bool VELFilePath::mkpath() const
{
    if (m_path.empty())
        return false;
    if (isDirectory())
        return true;
    const int code = om_utf8mkdir_recursive(m_path.c_str());
    if (code == 0)
        return true;
    OMLOG(OM::LogWarning) << "Failed to create dir:" << m_path << ", err:" << code;
    return false;
}
