/*
 * Creates protocol objects through the factory and keeps them in a map keyed by type. The current
 * type is just a number, stored apart from the map, so it may name a type that has no object.
 * Lookup by type then gives null, while currentVpnProtocol substitutes the first entry.
 */
#include "engine/core/VELAgentProtocols.h"

#include "common/Log.h"
#include "engine/protocols/IVELVpnProtocolBase.h"
#include "engine/protocols/IVELVpnProtocolFactory.h"

VELAgentProtocols::VELAgentProtocols(IVELVpnProtocolFactory& factory, IVELServiceStateProvider& state,
                                     IVELServiceStateControl& control)
    : mFactory(factory), mState(state), mControl(control), mCurrentType(IVELVpnProtocolBase::kTypeOpenVpnUdp)
{
}

bool VELAgentProtocols::add(int type, bool initialize)
{
    std::shared_ptr<IVELVpnProtocolBase> protocol = mFactory.createProtocol(type, mState, mControl);
    if (!protocol || (initialize && !protocol->initialize()))
        return false;
    // Reached only on success, so a failed add leaves an earlier object of this type in place; a
    // successful one replaces it.
    mProtocols[type] = std::move(protocol);
    return true;
}

void VELAgentProtocols::remove(int type)
{
    mProtocols.erase(type);
}

void VELAgentProtocols::clear()
{
    mProtocols.clear();
}

IVELVpnProtocolBase* VELAgentProtocols::find(int type) const
{
    const auto it = mProtocols.find(type);
    // The table keeps ownership; the pointer may dangle once the type is removed or replaced.
    return it == mProtocols.end() ? nullptr : it->second.get();
}

IVELVpnProtocolBase& VELAgentProtocols::currentVpnProtocol()
{
    auto it = mProtocols.find(mCurrentType);
    if (it != mProtocols.end())
        return *it->second;
    OMLOG(OM::LogWarning) << "No matching protocol, return default";
    // Map order makes this the lowest type number; the table must not be empty here.
    return *mProtocols.begin()->second;
}

std::vector<int> VELAgentProtocols::types() const
{
    std::vector<int> types;
    for (const auto& entry : mProtocols)
        types.push_back(entry.first);
    return types;
}
