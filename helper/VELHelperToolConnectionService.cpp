#include "helper/VELHelperToolConnectionService.h"

#include "helper/protocol/VELHelperToolProtocols.h"

OM::Xpc::Interface VELHelperToolConnectionService::interface() const
{
    return VELHelperToolProtocolService();
}
