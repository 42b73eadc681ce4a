// VELAgentProtocols: the agent's protocol objects, one per protocol type,
// and which type is current.
//
// Contract:
// - An object is kept only once it exists (and, where asked, once its init
//   succeeded); a type without an object is simply absent.
// - currentVpnProtocol never fails while OpenVPN over UDP exists: a current
//   type without an object falls back to the first object, which is UDP.
// - Lookups never change the table, so the client IPC server's direct
//   requests may ask on their own queue; adding and removing happen on the
//   agent's scheduler thread.
// Owned by the agent; the objects live as long as it does and are made by
// the protocol factory with the agent's state queries and state control.
#pragma once

#include <map>
#include <memory>
#include <vector>

class IVELServiceStateControl;
class IVELServiceStateProvider;
class IVELVpnProtocolBase;
class IVELVpnProtocolFactory;

class VELAgentProtocols {
public:
    using Table = std::map<int, std::shared_ptr<IVELVpnProtocolBase>>;

    VELAgentProtocols(IVELVpnProtocolFactory& factory, IVELServiceStateProvider& state,
                      IVELServiceStateControl& control);
    VELAgentProtocols(const VELAgentProtocols&) = delete;
    VELAgentProtocols& operator=(const VELAgentProtocols&) = delete;

    // Makes the object for `type` and keeps it; with `initialize`, only when
    // its init succeeds. False when nothing was kept.
    bool add(int type, bool initialize);
    void remove(int type);
    void clear();

    bool contains(int type) const { return mProtocols.count(type) != 0; }
    // Null when the type has no object.
    IVELVpnProtocolBase* find(int type) const;
    IVELVpnProtocolBase& currentVpnProtocol();
    int currentType() const { return mCurrentType; }
    void setCurrentType(int type) { mCurrentType = type; }
    // Types present, ascending.
    std::vector<int> types() const;
    const Table& all() const { return mProtocols; }

private:
    IVELVpnProtocolFactory& mFactory;
    IVELServiceStateProvider& mState;
    IVELServiceStateControl& mControl;
    Table mProtocols;
    int mCurrentType;
};
