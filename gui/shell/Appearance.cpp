#include "gui/shell/Appearance.h"

#include "common/Log.h"
#include "gui/shell/AppearanceObserver.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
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
// What the portal said last (main thread): light until it says otherwise.
bool lightMode = true;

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

bool isLightValue(const QVariant& wrapped)
{
    const QVariant value = unwrap(wrapped);
    return !(value.userType() == QMetaType::UInt && value.toUInt() == kPreferDark);
}

// Asks the portal without waiting for it: its answer is taken by the event
// loop, and a change it brings reaches the callback.
void readFromPortal()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, "Read");
    call << QString::fromLatin1(AppearanceObserver::kAppearanceGroup) << QString::fromLatin1(AppearanceObserver::kColorScheme);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kPortalTimeoutMs),
                                                QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [](QDBusPendingCallWatcher* answered) {
        answered->deleteLater();
        const QDBusMessage reply = answered->reply();
        const bool light = reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()
            || isLightValue(reply.arguments().first());
        if (light == lightMode)
            return;
        lightMode = light;
        notifyDarkModeChangeObserver();
    });
}

} // namespace

bool isLightModeEnabled()
{
    return lightMode;
}

void colorSchemeChanged(const QVariant& value)
{
    lightMode = isLightValue(value);
    notifyDarkModeChangeObserver();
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
    readFromPortal();
}

void removeDarkModeChangeObserver(void* context)
{
    std::lock_guard<std::mutex> lock(slotMutex);
    if (storedContext != context)
        return;
    storedCallback = nullptr;
    storedContext = nullptr;
}
