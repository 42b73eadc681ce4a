#include "platform/syslog/SysLog.h"

#include "platform/paths/OmPaths.h"
#include "platform/syslog/SysLogSocket.h"

#include <cerrno>
#include <mutex>

namespace OM {

namespace {

std::mutex gMutex;

// Never destroyed: threads may still log while the process exits.
SysLogSocket& sharedSocket()
{
    static SysLogSocket* socket = new SysLogSocket;
    return *socket;
}

} // namespace

std::string SysLog::socketPath()
{
    return OmPaths::underRoot("/dev/log");
}

bool SysLog::send(int priority, const std::string& text)
{
    const std::string path = socketPath();
    std::lock_guard<std::mutex> lock(gMutex);
    return sharedSocket().send(path, priority, program_invocation_short_name, text);
}

} // namespace OM
