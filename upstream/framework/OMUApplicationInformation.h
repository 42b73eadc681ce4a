// OMUApplicationInformation: who sends the events, handed to the framework
// once at initialisation. Every event carries the values current when it
// was tracked.
#pragma once

#include <string>

class OMULogDelegate;

class OMUApplicationInformation {
public:
    // initWithSource:
    explicit OMUApplicationInformation(std::string source);

    void setTenantId(const std::string& tenantId) { m_tenantId = tenantId; }
    void setAppName(const std::string& appName) { m_appName = appName; }
    void setAppVersion(const std::string& appVersion) { m_appVersion = appVersion; }
    // Events per upload; values below 1 count as 1.
    void setBatchSize(int batchSize) { m_batchSize = batchSize < 1 ? 1 : batchSize; }
    void setPackageName(const std::string& packageName) { m_packageName = packageName; }
    void setLanguage(const std::string& language) { m_language = language; }
    // Not owned; must outlive the framework.
    void setLogDelegate(OMULogDelegate* delegate) { m_logDelegate = delegate; }

    const std::string& source() const { return m_source; }
    const std::string& tenantId() const { return m_tenantId; }
    const std::string& appName() const { return m_appName; }
    const std::string& appVersion() const { return m_appVersion; }
    int batchSize() const { return m_batchSize; }
    const std::string& packageName() const { return m_packageName; }
    const std::string& language() const { return m_language; }
    OMULogDelegate* logDelegate() const { return m_logDelegate; }

private:
    std::string m_source;
    std::string m_tenantId;
    std::string m_appName;
    std::string m_appVersion;
    int m_batchSize = 1;
    std::string m_packageName;
    std::string m_language;
    OMULogDelegate* m_logDelegate = nullptr;
};
