// The values the SDK hands the GUI with its callbacks and keeps owning:
// protection statistics, backend messages and telemetry events.
#pragma once

#include "OmVpnPrivatePtr.h"
#include "OmVpnSdkExport.h"

#include <cstdint>

namespace OmVpnSDK {

class ProtectionFeatureStatisticsPrivate;
class ClientMessagePrivate;
class TelemetryEventDataPrivate;

class OMVPN_SDK_EXPORT ProtectionFeatureStatistics {
public:
    ProtectionFeatureStatistics();
    ProtectionFeatureStatistics(const ProtectionFeatureStatistics& other);
    ProtectionFeatureStatistics(ProtectionFeatureStatistics&& other) noexcept;
    ProtectionFeatureStatistics& operator=(const ProtectionFeatureStatistics& other);
    ProtectionFeatureStatistics& operator=(ProtectionFeatureStatistics&& other) noexcept;
    virtual ~ProtectionFeatureStatistics();

    // Tracking attempts that tracking protection blocked.
    int64_t getTrackingProtectionBlockedCount() const;
    // Harmful sites that browsing protection blocked.
    int64_t getBrowsingProtectionBlockedCount() const;

private:
    friend class OmVpnValueAccess;
    OmVpnPrivatePtr<ProtectionFeatureStatisticsPrivate> d;
};

// A message of the provider's backend for the user.
class OMVPN_SDK_EXPORT ClientMessage {
public:
    ClientMessage();
    ClientMessage(const ClientMessage& other);
    ClientMessage(ClientMessage&& other) noexcept;
    ClientMessage& operator=(const ClientMessage& other);
    ClientMessage& operator=(ClientMessage&& other) noexcept;
    virtual ~ClientMessage();

    const char* getTitle() const;
    const char* getText() const;
    const char* getLinkText() const;
    const char* getLinkURL() const;
    bool isUpgradeRequired() const;
    // Tells the engine the user has seen the message and gives it back to
    // the SDK, which releases it: the caller must not use it afterwards.
    void acknowledgeMessage();

private:
    friend class OmVpnValueAccess;
    OmVpnPrivatePtr<ClientMessagePrivate> d;
};

// A telemetry event or error reported by a process of the system.
class OMVPN_SDK_EXPORT TelemetryEventData {
public:
    TelemetryEventData();
    TelemetryEventData(const TelemetryEventData& other);
    TelemetryEventData(TelemetryEventData&& other) noexcept;
    TelemetryEventData& operator=(const TelemetryEventData& other);
    TelemetryEventData& operator=(TelemetryEventData&& other) noexcept;
    virtual ~TelemetryEventData();

    const char* eventId() const;
    // Null when empty (an error carries none).
    const char* contextData() const;
    // Null when empty (an event carries none).
    const char* errorText() const;
    // 2 for an error, 4 for a fatal error, 0 otherwise.
    int32_t errorCategory() const;

private:
    friend class OmVpnValueAccess;
    OmVpnPrivatePtr<TelemetryEventDataPrivate> d;
};

} // namespace OmVpnSDK
