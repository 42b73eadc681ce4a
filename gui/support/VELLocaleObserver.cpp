#include "gui/support/VELLocaleObserver.h"

#include "common/Log.h"
#include "common/VELSystemUtil.h"
#include "gui/support/VELLocaleObserverReceiver.h"
#include "platform/systembus/SystemBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QPointer>

#include <algorithm>
#include <sstream>

namespace {

const char* const kService = "org.freedesktop.locale1";
const char* const kPath = "/org/freedesktop/locale1";
const char* const kInterface = "org.freedesktop.locale1";
const char* const kProperties = "org.freedesktop.DBus.Properties";
const char* const kLocale = "Locale";
constexpr int kCallTimeoutMs = 2000;

struct Registration {
    LocaleChangeCallback callback;
    void* observer;
};

// Main-thread state.
std::vector<Registration> registrations;
QPointer<VELLocaleObserverReceiver> receiver;
bool announced = false;
std::vector<std::string> announcedLanguages;

QDBusConnection bus()
{
    return QDBusConnection::connectToBus(QString::fromStdString(SystemBus::address()), QStringLiteral("omvpn-locale1"));
}

// "LANGUAGE=de:fr", "LC_MESSAGES=...", "LANG=..." in that order of weight.
std::vector<std::string> languagesOf(const QStringList& locale)
{
    std::vector<std::string> languages;
    auto valueOf = [&](const char* name) {
        const QString prefix = QString::fromLatin1(name) + QLatin1Char('=');
        for (const QString& entry : locale)
            if (entry.startsWith(prefix))
                return entry.mid(prefix.size()).toStdString();
        return std::string();
    };
    std::stringstream list(valueOf("LANGUAGE"));
    for (std::string item; std::getline(list, item, ':');)
        if (!item.empty())
            languages.push_back(item);
    for (const char* name : {"LC_MESSAGES", "LANG"}) {
        const std::string value = valueOf(name);
        if (!value.empty())
            languages.push_back(value);
    }
    return languages;
}

QStringList readLocale()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Get"));
    call << QString::fromLatin1(kInterface) << QString::fromLatin1(kLocale);
    const QDBusMessage reply = bus().call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QStringList();
    return reply.arguments().first().value<QDBusVariant>().variant().toStringList();
}

} // namespace

void VELLocaleObserverReceiver::propertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                                  const QStringList& invalidated)
{
    if (interfaceName != QLatin1String(kInterface))
        return;
    QStringList locale;
    if (changed.contains(QLatin1String(kLocale)))
        locale = changed.value(QLatin1String(kLocale)).toStringList();
    else if (invalidated.contains(QLatin1String(kLocale)))
        locale = readLocale();
    else
        return;
    announced = true;
    announcedLanguages = languagesOf(locale);
    OM::Log(OM::LogDebug, "propertiesChanged") << "System locale changed:" << locale.join(QLatin1Char(' ')).toStdString();
    // A callback may remove observers; it runs over a copy.
    const std::vector<Registration> current = registrations;
    for (const Registration& registration : current)
        registration.callback(registration.observer);
}

bool addLocaleChangeObserver(LocaleChangeCallback callback, void* observer)
{
    registrations.push_back({callback, observer});
    if (receiver)
        return true;
    if (!QCoreApplication::instance()) {
        OM::Log(OM::LogWarning, "addLocaleChangeObserver") << "No application, locale changes not observed";
        return false;
    }
    receiver = new VELLocaleObserverReceiver(QCoreApplication::instance());
    if (!bus().connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), receiver,
                       SLOT(propertiesChanged(QString, QVariantMap, QStringList)))) {
        OM::Log(OM::LogWarning, "addLocaleChangeObserver") << "Cannot observe the system locale";
        return false;
    }
    return true;
}

void removeLocaleChangeObserver(void* observer)
{
    registrations.erase(std::remove_if(registrations.begin(), registrations.end(),
                                       [observer](const Registration& r) { return r.observer == observer; }),
                        registrations.end());
}

bool isLocaleChangeObserverAdded(void* observer)
{
    return std::any_of(registrations.begin(), registrations.end(),
                       [observer](const Registration& r) { return r.observer == observer; });
}

std::vector<std::string> systemPreferredLanguages()
{
    return announced ? announcedLanguages : preferredLanguagesFromEnvironment();
}
