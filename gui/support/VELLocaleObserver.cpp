/*
 * Turns locale1's PropertiesChanged signals into plain callbacks and a remembered list of
 * languages. The first registration made with an application object creates the receiver and
 * subscribes it. A signal either carries the new locale, which is announced at once, or merely
 * marks it invalidated, and then the value is fetched asynchronously. Both paths end in
 * announceLocale, which stores the languages before it calls the observers, so a callback that
 * asks for systemPreferredLanguages already gets the new ones.
 */
#include "gui/support/VELLocaleObserver.h"

#include "common/Log.h"
#include "common/VELSystemUtil.h"
#include "gui/support/VELLocaleObserverReceiver.h"
#include "platform/systembus/SystemBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QPointer>

#include <algorithm>
#include <sstream>

namespace {

const char* const kLocaleService = "org.freedesktop.locale1";
const char* const kLocalePath = "/org/freedesktop/locale1";
const char* const kLocaleInterface = "org.freedesktop.locale1";
const char* const kPropertiesInterface = "org.freedesktop.DBus.Properties";
const char* const kLocaleProperty = "Locale";
constexpr int kLocaleCallTimeoutMs = 2000;

struct LocaleRegistration {
    LocaleChangeCallback callback;
    void* observer;
};

// Main-thread state.
std::vector<LocaleRegistration> localeRegistrations;
// Becomes null when the application object destroys the receiver, so a registration under a later
// application object subscribes again.
QPointer<VELLocaleObserverReceiver> localeReceiver;
// Kept apart from the list because an announced locale may give no languages: an empty list with
// this flag set is an answer, and the environment is no longer consulted.
bool localeAnnounced = false;
std::vector<std::string> localeAnnouncedLanguages;

// The named connection is kept while it lasts; once the bus dropped it (the
// bus restarted), a new one is made: a call on a dropped connection aborts
// in libdbus.
QDBusConnection localeBus()
{
    const QString name = QStringLiteral("omvpn-locale1");
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(SystemBus::address()), name);
    // connectToBus returns an existing connection of that name even when it has been dropped, so
    // its state has to be tested.
    if (bus.isConnected())
        return bus;
    // Frees the name first; otherwise the next call would hand back the same dropped connection.
    QDBusConnection::disconnectFromBus(name);
    return QDBusConnection::connectToBus(QString::fromStdString(SystemBus::address()), name);
}

// "LANGUAGE=de:fr", "LC_MESSAGES=...", "LANG=..." in that order of weight.
std::vector<std::string> languagesOf(const QStringList& locale)
{
    std::vector<std::string> languages;
    // Value of the first entry with that name, or an empty string. The '=' belongs to the prefix
    // so that "LANG" does not match "LANGUAGE=de:fr".
    auto valueOf = [&](const char* name) {
        const QString prefix = QString::fromLatin1(name) + QLatin1Char('=');
        for (const QString& entry : locale)
            if (entry.startsWith(prefix))
                return entry.mid(prefix.size()).toStdString();
        return std::string();
    };
    // For "LANG=de_DE.UTF-8" and "LANGUAGE=de:fr" the result is de, fr, de_DE.UTF-8, whatever the
    // order of the entries. Empty items, as in "de::fr", are skipped; codesets and duplicates are
    // kept.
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

void announceLocale(const QStringList& locale)
{
    localeAnnounced = true;
    localeAnnouncedLanguages = languagesOf(locale);
    OM::Log(OM::LogDebug, "propertiesChanged") << "System locale changed:" << locale.join(QLatin1Char(' ')).toStdString();
    // A callback may remove observers; it runs over a copy.
    const std::vector<LocaleRegistration> current = localeRegistrations;
    for (const LocaleRegistration& registration : current)
        registration.callback(registration.observer);
}

// Asks locale1 for the value it invalidated, without waiting for it: the
// answer is announced when it comes, through the event loop (no answer in
// time, or an error, announces an empty locale, as before).
void readLocale(QObject* receiver)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kLocaleService, kLocalePath, kPropertiesInterface, QStringLiteral("Get"));
    call << QString::fromLatin1(kLocaleInterface) << QString::fromLatin1(kLocaleProperty);
    // Parented to the receiver, so a pending answer is dropped with it and no callback runs after
    // the application object is gone.
    auto* watcher = new QDBusPendingCallWatcher(localeBus().asyncCall(call, kLocaleCallTimeoutMs), receiver);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [](QDBusPendingCallWatcher* answered) {
        // Deferred, because the watcher is still emitting the signal that runs this lambda.
        answered->deleteLater();
        const QDBusMessage reply = answered->reply();
        // Get wraps its result in a D-Bus variant, which must be opened before the string list can
        // be read.
        announceLocale(reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                           ? reply.arguments().first().value<QDBusVariant>().variant().toStringList()
                           : QStringList());
    });
}

} // namespace

void VELLocaleObserverReceiver::propertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                                  const QStringList& invalidated)
{
    // PropertiesChanged is shared by every interface on the object's path; its first argument
    // tells whose properties changed.
    if (interfaceName != QLatin1String(kLocaleInterface))
        return;
    if (changed.contains(QLatin1String(kLocaleProperty)))
        announceLocale(changed.value(QLatin1String(kLocaleProperty)).toStringList());
    else if (invalidated.contains(QLatin1String(kLocaleProperty)))
        readLocale(this);
}

bool addLocaleChangeObserver(LocaleChangeCallback callback, void* observer)
{
    // Duplicates are not filtered: an observer added twice is called twice for each change, and
    // one removal drops both entries.
    localeRegistrations.push_back({callback, observer});
    if (localeReceiver)
        return true;
    if (!QCoreApplication::instance()) {
        OM::Log(OM::LogWarning, "addLocaleChangeObserver") << "No application, locale changes not observed";
        return false;
    }
    localeReceiver = new VELLocaleObserverReceiver(QCoreApplication::instance());
    // The slot is looked up by this text at run time, so its argument types must stay in step with
    // the declaration in the receiver's header.
    if (!localeBus().connect(kLocaleService, kLocalePath, kPropertiesInterface, QStringLiteral("PropertiesChanged"), localeReceiver,
                       SLOT(propertiesChanged(QString, QVariantMap, QStringList)))) {
        OM::Log(OM::LogWarning, "addLocaleChangeObserver") << "Cannot observe the system locale";
        return false;
    }
    return true;
}

void removeLocaleChangeObserver(void* observer)
{
    localeRegistrations.erase(std::remove_if(localeRegistrations.begin(), localeRegistrations.end(),
                                       [observer](const LocaleRegistration& r) { return r.observer == observer; }),
                        localeRegistrations.end());
}

bool isLocaleChangeObserverAdded(void* observer)
{
    return std::any_of(localeRegistrations.begin(), localeRegistrations.end(),
                       [observer](const LocaleRegistration& r) { return r.observer == observer; });
}

std::vector<std::string> systemPreferredLanguages()
{
    return localeAnnounced ? localeAnnouncedLanguages : preferredLanguagesFromEnvironment();
}
