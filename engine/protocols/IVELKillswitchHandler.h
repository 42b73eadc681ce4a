// IVELKillswitchHandler: the kill switch as the agent drives it.
#pragma once

class IVELKillswitchHandler {
public:
    virtual ~IVELKillswitchHandler() = default;

    // `dnsBypass`: the current protocol lets DNS pass the block.
    virtual void startBlockingIfNeeded(bool dnsBypass) = 0;
    virtual void removeBlockIfNotNeeded() = 0;
    virtual void handleConnectedStateBlocking(bool forceStart) = 0;
    // True when the flag changed.
    virtual bool setLoweredProtectionEnabled(bool enabled) = 0;
    virtual bool isLoweredProtectionEnabled() const = 0;
    // The next blocking counts as the first one of a connection.
    virtual void setInitialBlocking(bool initial) = 0;
    // False when the gateway names could not be resolved.
    virtual bool hasAllowedAddresses() const = 0;
    // Whether the helper's block is on now (whoever set it).
    virtual bool isBlocking() const = 0;
};
