/*
 * Registers the response handle under the exact spelling its signals and slots use.
 */
#include "gui/controller/IPCResponse.h"

void registerIpcResponseMetaType()
{
    qRegisterMetaType<IPCResponsePtr>("QExplicitlySharedDataPointer<IPCResponse>");
}
