// What the analytics sender asks of its owner: the user's consent, the
// pipeline address, the app data every event carries and the tenant id.
// The controller answers on the GUI thread.
#pragma once

#include <string>

class IDataPipelineSenderDelegate {
public:
    virtual ~IDataPipelineSenderDelegate() = default;
    virtual bool isAnalyticsEnabled() = 0;
    virtual std::wstring getDataPipelineUrl() = 0;
    virtual bool isDataPipelineAvailable() = 0;
    virtual void DataPipelineSender_OnSentToServer() = 0;
    virtual std::wstring getAppData() = 0;
    virtual bool getOptInState(bool& optedIn, bool& second, bool& third) = 0;
    virtual std::wstring getTenantId() = 0;
};
