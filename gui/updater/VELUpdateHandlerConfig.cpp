/*
 * Keeps the settings as plain strings in a record defined here and held by pointer, so the record
 * can gain fields without changing the class's layout. The constructor takes four of the settings,
 * setters fill in the rest, and no value is checked on the way in. Getters hand out copies.
 */
#include "gui/updater/VELUpdateHandlerConfig.h"

#include "common/Log.h"

#include <cstdlib>

struct VELUpdateHandlerConfigData {
    std::string updateDownloadPath;
    std::string caCertPath;
    std::string updateServerUrl;
    std::string updateChannelName;
    std::string kora2ManifestFileName;
    std::string kora2AuthTag;
    std::string kora2AclDir;
    std::string userAgent;
};

// The manifest name, authorisation tag, ACL folder and user agent stay empty until their setters
// run; VELLumo2Wrapper::initialize() skips the user agent when it is empty.
VELUpdateHandlerConfig::VELUpdateHandlerConfig(const std::string& updateDownloadPath, const std::string& caCertPath,
                                               const std::string& updateServerUrl,
                                               const std::string& updateChannelName)
    : mImpl(std::make_unique<VELUpdateHandlerConfigData>())
{
    mImpl->updateDownloadPath = updateDownloadPath;
    mImpl->caCertPath = caCertPath;
    mImpl->updateServerUrl = updateServerUrl;
    mImpl->updateChannelName = updateChannelName;
}

VELUpdateHandlerConfig::VELUpdateHandlerConfig(const VELUpdateHandlerConfig& other)
{
    // A configuration without its record is a broken object: copying it on
    // would hand every later reader empty settings.
    if (!other.mImpl) {
        OM::Log(OM::LogFatal, "VELUpdateHandlerConfig") << "VELUpdateHandlerConfig:57: assertion failed: other.mImpl";
        std::abort();
    }
    // The record itself is copied, so a setter on one configuration does not affect the other.
    mImpl = std::make_unique<VELUpdateHandlerConfigData>(*other.mImpl);
}

// Deleting the record needs its complete type, which the header does not have.
VELUpdateHandlerConfig::~VELUpdateHandlerConfig() = default;

void VELUpdateHandlerConfig::setKora2ManifestFileName(const std::string& name) { mImpl->kora2ManifestFileName = name; }
void VELUpdateHandlerConfig::setKora2AuthTag(const std::string& tag) { mImpl->kora2AuthTag = tag; }
void VELUpdateHandlerConfig::setKora2AclDir(const std::string& directory) { mImpl->kora2AclDir = directory; }
// VELLumo2Wrapper copies the user agent in its constructor, so set it before a handler is built
// from this configuration.
void VELUpdateHandlerConfig::setUserAgent(const std::string& userAgent) { mImpl->userAgent = userAgent; }

std::string VELUpdateHandlerConfig::getUpdateDownloadPath() const { return mImpl->updateDownloadPath; }
std::string VELUpdateHandlerConfig::getCaCertPath() const { return mImpl->caCertPath; }
std::string VELUpdateHandlerConfig::getUpdateServerUrl() const { return mImpl->updateServerUrl; }
std::string VELUpdateHandlerConfig::getUpdateChannelName() const { return mImpl->updateChannelName; }
std::string VELUpdateHandlerConfig::getKora2ManifestFileName() const { return mImpl->kora2ManifestFileName; }
std::string VELUpdateHandlerConfig::getKora2AuthTag() const { return mImpl->kora2AuthTag; }
std::string VELUpdateHandlerConfig::getKora2AclDir() const { return mImpl->kora2AclDir; }
std::string VELUpdateHandlerConfig::getUserAgent() const { return mImpl->userAgent; }
