// The settings of one update facade: where the transport keeps its data,
// the update server and channel, the signed manifest's file name, the
// authorisation tag its signer must hold, an extra folder of trusted ACL
// entries and the User-Agent product. A value class; copies are deep.
#pragma once

#include <memory>
#include <string>

struct VELUpdateHandlerConfigData;

class VELUpdateHandlerConfig {
public:
    VELUpdateHandlerConfig(const std::string& updateDownloadPath, const std::string& caCertPath,
                           const std::string& updateServerUrl, const std::string& updateChannelName);
    VELUpdateHandlerConfig(const VELUpdateHandlerConfig& other);
    VELUpdateHandlerConfig& operator=(const VELUpdateHandlerConfig&) = delete;
    virtual ~VELUpdateHandlerConfig();

    void setKora2ManifestFileName(const std::string& name);
    void setKora2AuthTag(const std::string& tag);
    void setKora2AclDir(const std::string& directory);
    void setUserAgent(const std::string& userAgent);

    std::string getUpdateDownloadPath() const;
    std::string getCaCertPath() const;
    std::string getUpdateServerUrl() const;
    std::string getUpdateChannelName() const;
    std::string getKora2ManifestFileName() const;
    std::string getKora2AuthTag() const;
    std::string getKora2AclDir() const;
    std::string getUserAgent() const;

private:
    std::unique_ptr<VELUpdateHandlerConfigData> mImpl;
};
