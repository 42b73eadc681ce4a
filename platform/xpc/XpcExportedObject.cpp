/*
 * Keeps handlers in a map by selector; registering a declared selector again replaces its earlier
 * handler.
 */
#include "platform/xpc/XpcExportedObject.h"

#include "common/Log.h"

namespace OM {
namespace Xpc {

bool ExportedObject::on(const std::string& selector, Handler handler)
{
    if (!interface_.find(selector)) {
        OMLOG(LogError) << "selector not in interface " << interface_.name() << ": " << selector;
        return false;
    }
    handlers_[selector] = std::move(handler);
    return true;
}

void ExportedObject::setPrivileged(const std::string& selector)
{
    privileged_.insert(selector);
}

const Handler* ExportedObject::handler(const std::string& selector) const
{
    auto it = handlers_.find(selector);
    // An empty std::function counts as no handler. The pointer aims into handlers_, so a later
    // on() for that selector changes what it points to.
    return it == handlers_.end() || !it->second ? nullptr : &it->second;
}

}  // namespace Xpc
}  // namespace OM
