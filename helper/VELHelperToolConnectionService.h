// VELHelperToolConnectionService: the object the helper exports to the
// engine's service user. It has every user command and, through its table,
// the commands that need the engine's role.
#pragma once

#include "helper/VELHelperToolConnectionUser.h"

class VELHelperToolConnectionService : public VELHelperToolConnectionUser {
public:
    using VELHelperToolConnectionUser::VELHelperToolConnectionUser;

protected:
    OM::Xpc::Interface interface() const override;
};
