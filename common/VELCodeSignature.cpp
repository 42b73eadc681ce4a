#include "common/VELCodeSignature.h"

#include "common/Log.h"
#include "platform/codesign/CodeRequirement.h"
#include "platform/codesign/CodeSignStatus.h"
#include "platform/codesign/LoadedCode.h"
#include "platform/codesign/StaticCode.h"
#include "platform/process/PinnedProcess.h"
#include "platform/xpc/XpcConnection.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

const char* kVersionClause = " and info [CFBundleShortVersionString] >= ";

// Status in the platform's log form: "0x" and the code in lower-case hex, then its text.
std::string statusDescription(int status)
{
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%x", static_cast<unsigned>(status));
    return std::string(hex) + " " + OM::codeSignStatusText(status);
}

void logSecurityError(int status)
{
    OM::Log(OM::LogWarning, "isError") << "Security error:" << status;
}

// A peer whose privileged calls come after this long without a check is
// checked again (its loaded code may have changed since).
constexpr std::chrono::seconds kRecheckAfter{2};

// The code the process runs besides its executable (exeFd, now owned here).
bool checkLoadedCode(const OM::PinnedProcess& process, int exeFd)
{
    std::string why;
    const int status = OM::LoadedCode::check(process, exeFd, why);
    if (exeFd >= 0)
        ::close(exeFd);
    if (status == OM::CodeSignOk)
        return true;
    logSecurityError(status);
    OMLOG(OM::LogError) << "Client validation failed for pid " << static_cast<int>(process.pid()) << ": " << why;
    return false;
}

} // namespace

bool addVersionCheckToSignatureRequirement(std::string& requirement, const std::string& minVersion)
{
    if (requirement.empty()) {
        OMLOG(OM::LogWarning) << "No signature requirement!";
        return false;
    }
    if (minVersion.empty()) {
        OMLOG(OM::LogWarning) << "No min version number given";
        return false;
    }
    OMLOG(OM::LogDebug) << "Adding version requirement to signature check";
    requirement += kVersionClause;
    requirement += '"';
    requirement += minVersion;
    requirement += '"';
    OMLOG(OM::LogDebug) << "Using requirement:" << requirement;
    return true;
}

bool doSignatureCheck(const std::shared_ptr<OM::StaticCode>& code, const std::string& requirement)
{
    if (!code) {
        OMLOG(OM::LogFatal) << "Configuration error. SecStaticCodeRef not available";
        return false;
    }
    if (requirement.empty()) {
        OMLOG(OM::LogFatal) << "Configuration error. Invalid clients signature in config.";
        return false;
    }
    std::string reason;
    const auto compiled = OM::CodeRequirement::compile(requirement, reason);
    if (!compiled) {
        logSecurityError(OM::CodeSignRequirementInvalid);
        OM::Log(OM::LogError, "createRequirementRef") << statusDescription(OM::CodeSignRequirementInvalid) << ": "
                                                      << reason;
        OMLOG(OM::LogFatal) << "Failed to create signature requirement";
        return false;
    }
    const int status = code->checkValidity(*compiled);
    if (status == OM::CodeSignOk)
        return true;
    logSecurityError(status);
    OMLOG(OM::LogError) << "Client validation failed with requirement:" << requirement;
    return false;
}

bool checkSignatureWithPath(const std::string& path, const std::string& requirement)
{
    OMLOG(OM::LogDebug) << "Doing signature check with path";
    int status = OM::CodeSignOk;
    auto code = OM::StaticCode::createWithPath(path, status);
    if (!code)
        OMLOG(OM::LogError) << "Failed to get security info. error:" << status;
    return doSignatureCheck(code, requirement);
}

bool checkSignatureWithProcess(const OM::PinnedProcess* process, const std::string& requirement)
{
    OMLOG(OM::LogDebug) << "Doing signature check with process";
    if (!process || !process->isValid()) {
        OMLOG(OM::LogWarning) << "No process for signature check";
        return false;
    }
    int status = OM::CodeSignNoSuchCode;
    std::shared_ptr<OM::StaticCode> code;
    std::string path;
    int error = 0;
    const int fd = process->openExecutable(path, error);
    if (fd >= 0)
        code = OM::StaticCode::createWithOpenFile(fd, path, status);
    if (!code)
        OMLOG(OM::LogError) << "Failed to get security info of process " << static_cast<int>(process->pid())
                            << ". error:" << status << " errno " << error;
    if (!doSignatureCheck(code, requirement))
        return false;
    std::string again;
    return checkLoadedCode(*process, process->openExecutable(again, error));
}

bool checkSignatureWithConnection(const std::shared_ptr<OM::Xpc::Connection>& connection,
                                  const std::string& requirement)
{
    OMLOG(OM::LogDebug) << "Doing signature check with connection";
    if (!connection) {
        OMLOG(OM::LogWarning) << "No connection for signature check";
        return false;
    }
    if (!checkSignatureWithPeer(connection->peer(), requirement))
        return false;
    // Privileged calls after a quiet spell find the peer checked again: the
    // executable is pinned, but what else it runs may change.
    connection->setPeerRecheck(
        [](const OM::Xpc::PeerCredentials& again) {
            return again.process() && checkLoadedCode(*again.process(), again.openExecutable());
        },
        kRecheckAfter);
    return true;
}

bool checkSignatureWithPeer(const OM::Xpc::PeerCredentials& peer, const std::string& requirement)
{
    int status = OM::CodeSignNoSuchCode;
    std::shared_ptr<OM::StaticCode> code;
    const int fd = peer.isValid() ? peer.openExecutable() : -1;
    // A user's agent may not look into a program of the product that its
    // user runs: the kernel closed it, as it runs set-group-ID. Its group,
    // which the kernel recorded at connect, is then all that can be known
    // of it, and it is what the product gives only its installed programs.
    if (fd < 0 && peer.isValid() && peer.carriesGroup()
        && (peer.executableError() == EACCES || peer.executableError() == EPERM)) {
        if (requirement.empty()) {
            OMLOG(OM::LogFatal) << "Configuration error. Invalid clients signature in config.";
            return false;
        }
        OMLOG(OM::LogDebug) << "pid " << static_cast<int>(peer.pid())
                            << " runs a program of the product's group that is closed to us";
        return peer.process() && checkLoadedCode(*peer.process(), -1);
    }
    if (fd >= 0)
        code = OM::StaticCode::createWithOpenFile(fd, peer.executablePath(), status);
    if (!code)
        OMLOG(OM::LogError) << "Failed to get security info from audit token. error:" << status;
    return doSignatureCheck(code, requirement) && peer.process() &&
           checkLoadedCode(*peer.process(), peer.openExecutable());
}
