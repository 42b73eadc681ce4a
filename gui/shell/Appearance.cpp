#include "gui/shell/Appearance.h"

#include "common/Log.h"
#include "gui/shell/AppearanceObserver.h"
#include "gui/support/VELSessionBus.h"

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
// The changes the portal announced (main thread): an answer to a Read asked
// before the latest one is older than it, whatever order Qt hands them over.
unsigned announcements = 0;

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
void readFromPortal(const QDBusConnection& bus)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, "Read");
    call << QString::fromLatin1(AppearanceObserver::kAppearanceGroup) << QString::fromLatin1(AppearanceObserver::kColorScheme);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kPortalTimeoutMs), QCoreApplication::instance());
    const unsigned asked = announcements;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [asked](QDBusPendingCallWatcher* answered) {
        answered->deleteLater();
        if (asked != announcements)
            return;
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
    ++announcements;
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
    // Lives as long as the application. The portal's signals are matched
    // by path and interface, not by the portal's name: naming it would make
    // Qt look its owner up, waiting for the bus.
    auto* observer = new AppearanceObserver(QCoreApplication::instance());
    VELSessionBus::instance().use(observer, [observer](const QDBusConnection& bus) {
        QDBusConnection connection = bus;
        if (!connection.connect(QString(), kPortalPath, kSettingsInterface, "SettingChanged", observer,
                                SLOT(settingChanged(QString, QString, QDBusVariant))))
            OM::Log(OM::LogWarning, "addDarkModeChangeObserver") << "Cannot observe the desktop's colour scheme";
        readFromPortal(bus);
    });
}

void removeDarkModeChangeObserver(void* context)
{
    std::lock_guard<std::mutex> lock(slotMutex);
    if (storedContext != context)
        return;
    storedCallback = nullptr;
    storedContext = nullptr;
}
