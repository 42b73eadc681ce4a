#include "platform/paths/InstallationVariables.h"

#include "platform/files/RootOnlyPath.h"
#include "platform/process/SetIdProcess.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace InstallationVariables {
namespace {

using Judge = bool (*)(const std::string&, std::string&);

// What a set-id process decided for each value it met: the variables are
// read on every path, and the tree a value names, root's alone, cannot
// change under it.
bool takenBySetIdProcess(const char* name, const std::string& value, Judge judge)
{
    static std::mutex mutex;
    // Never destroyed: paths are read by threads that may run while the process exits.
    static auto& judged = *new std::map<std::pair<std::string, std::string>, bool>;
    std::lock_guard<std::mutex> lock(mutex);
    const auto key = std::make_pair(std::string(name), value);
    const auto known = judged.find(key);
    if (known != judged.end())
        return known->second;
    // A relative path would be judged against one working folder and used
    // against whichever the process has later.
    std::string why = "not an absolute path";
    const bool taken = !value.empty() && value.front() == '/' && judge(value, why);
    if (!taken)
        std::fprintf(stderr, "%s=%s ignored: a set-id program takes no installation that anyone but root can have "
                             "made (%s)\n",
                     name, value.c_str(), why.c_str());
    judged.emplace(key, taken);
    return taken;
}

std::string taken(const char* name, Judge judge)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::string();
    if (OM::isSetIdProcess() && !takenBySetIdProcess(name, value, judge))
        return std::string();
    return value;
}

} // namespace

std::string rootPrefix()
{
    return taken("OMVPN_ROOT", &OM::RootOnlyPath::closedFolder);
}

std::string signingAnchor()
{
    return taken("OMVPN_SIGNING_ANCHOR", &OM::RootOnlyPath::closedFile);
}

} // namespace InstallationVariables
