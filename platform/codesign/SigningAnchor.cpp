/*
 * Chooses the anchor path anew at each call: the one given to setPath if it is not empty, else the
 * one InstallationVariables names, else the fixed file under the root, with one mutex guarding the
 * set path.
 */
#include "platform/codesign/SigningAnchor.h"

#include "platform/paths/InstallationVariables.h"
#include "platform/paths/OmPaths.h"

#include <mutex>

namespace OM {
namespace {

std::mutex& anchorMutex()
{
    static std::mutex m;
    return m;
}

std::string& configuredPath()
{
    static auto* p = new std::string;  // never destroyed: peer checks may run while the process exits
    return *p;
}

} // namespace

std::string SigningAnchor::defaultPath()
{
    if (const std::string named = InstallationVariables::signingAnchor(); !named.empty())
        return named;
    return OmPaths::underRoot("/etc/ombrix/signing-anchor.pem");
}

std::string SigningAnchor::path()
{
    {
        // Held until the path has been copied into the return value; defaultPath runs after it is
        // released.
        std::lock_guard<std::mutex> lock(anchorMutex());
        if (!configuredPath().empty())
            return configuredPath();
    }
    return defaultPath();
}

void SigningAnchor::setPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(anchorMutex());
    configuredPath() = path;
}

} // namespace OM
