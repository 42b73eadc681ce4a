// A QML plugin as a user may put one in a folder QML2_IMPORT_PATH names
// (the test's qmldir lists it beside the real module's plugin, so the
// window still loads). It registers nothing; loading it is recorded.
#include "tests/tavelo/plugins/RecordLoad.h"

#include <QQmlExtensionPlugin>

namespace {
const bool recorded = recordLoad("qml");
}

class UserQmlPlugin : public QQmlExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)
public:
    void registerTypes(const char*) override { (void)recorded; }
};

#include "UserQmlPlugin.moc"
