// A platform plugin keyed "xcb" as a user may put one in a folder
// QT_QPA_PLATFORM_PLUGIN_PATH or -platformpluginpath names. Qt loads it
// before the platform's own; it makes no platform (its object is not a
// platform plugin), so Qt goes on to the real one. Loading it is recorded.
#include "tests/tavelo/plugins/RecordLoad.h"

#include <QObject>

namespace {
const bool recorded = recordLoad("platform");
}

class UserPlatformPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE "platform.json")
public:
    UserPlatformPlugin() { (void)recorded; }
};

#include "UserPlatformPlugin.moc"
