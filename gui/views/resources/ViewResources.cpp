#include "gui/views/resources/ViewResources.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE declares a function of the global namespace: it cannot
// stand inside a namespace or a function of one.
static void registerViewResources()
{
    Q_INIT_RESOURCE(views_resources);
}

void initViewResources()
{
    static std::once_flag registered;
    std::call_once(registered, registerViewResources);
}
