#include "gui/shell/Appearance.h"

#include "common/Log.h"
#include "gui/shell/AppearanceObserver.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMetaType>
#include <QVariant>

#include <mutex>

namespace {

const char* const kPortalService = "org.freedesktop.portal.Desktop";
const char* const kPortalPath = "/org/freedesktop/portal/desktop";
const char* const kSettingsInterface = "org.freedesktop.portal.Settings";
// The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
constexpr uint kPreferDark = 1;
constexpr int kPortalTimeoutMs = 2000;

std::mutex slotMutex;
DarkModeChangeCallback storedCallback = nullptr;
void* storedContext = nullptr;

// Read answers a variant that holds the value's variant (older portals
// nest it once more).
QVariant unwrap(QVariant value)
{
    for (int depth = 0; depth < 3; ++depth) {
        if (value.userType() == qMetaTypeId<QDBusVariant>())
            value = value.value<QDBusVariant>().variant();
        else if (value.userType() == qMetaTypeId<QDBusArgument>()) {
            QDBusVariant inner;
            value.value<QDBusArgument>() >> inner;
            value = inner.variant();
        } else
            break;
    }
    return value;
}

} // namespace

bool isLightModeEnabled()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, "Read");
    call << QString::fromLatin1(AppearanceObserver::kAppearanceGroup) << QString::fromLatin1(AppearanceObserver::kColorScheme);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kPortalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return true;
    const QVariant value = unwrap(reply.arguments().first());
    return !(value.userType() == QMetaType::UInt && value.toUInt() == kPreferDark);
}

void notifyDarkModeChangeObserver()
{
    DarkModeChangeCallback callback;
    void* context;
    {
        std::lock_guard<std::mutex> lock(slotMutex);
        callback = storedCallback;
        context = storedContext;
    }
    if (callback)
        callback(context);
}

void addDarkModeChangeObserver(DarkModeChangeCallback callback, void* context)
{
    {
        std::lock_guard<std::mutex> lock(slotMutex);
        storedCallback = callback;
        storedContext = context;
    }
    // Lives as long as the application; only the portal's own signals count.
    auto* observer = new AppearanceObserver(QCoreApplication::instance());
    if (!QDBusConnection::sessionBus().connect(kPortalService, kPortalPath, kSettingsInterface, "SettingChanged",
                                               observer,
                                               SLOT(settingChanged(QString, QString, QDBusVariant))))
        OM::Log(OM::LogWarning, "addDarkModeChangeObserver") << "Cannot observe the desktop's colour scheme";
}

void removeDarkModeChangeObserver(void* context)
{
    std::lock_guard<std::mutex> lock(slotMutex);
    if (storedContext != context)
        return;
    storedCallback = nullptr;
    storedContext = nullptr;
}
