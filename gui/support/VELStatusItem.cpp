/*
 * Shows one icon either as an item registered with a StatusNotifierWatcher or as Qt's tray icon,
 * and changes between them as watchers come and go. After connected(), askForWatcher() finds the
 * watcher's owner, probeWatcher() learns whether it answers and has a host, and exportItem()
 * publishes the objects, requests a bus name and registers it. A missing watcher or host leads to
 * showInTray() instead. The setters also store their values, so a form made later starts from the
 * current icon, text, menu and visibility.
 */
#include "gui/support/VELStatusItem.h"

#include "common/Log.h"
#include "gui/support/DBusMenuExporter.h"
#include "gui/support/StatusNotifierItem.h"
#include "gui/support/VELSessionBus.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMenu>

#include <unistd.h>

namespace {

const char* const kWatcherService = "org.kde.StatusNotifierWatcher";
const char* const kWatcherPath = "/StatusNotifierWatcher";
const char* const kWatcherInterface = "org.kde.StatusNotifierWatcher";
const char* const kBusService = "org.freedesktop.DBus";
const char* const kBusPath = "/org/freedesktop/DBus";
const char* const kBusInterface = "org.freedesktop.DBus";
// The bus daemon answers at once; a watcher that does not answer within
// this is asked again (a frozen panel answers the question it finds when it
// thaws, and only while the question is still open).
constexpr int kBusAnswerMs = 25000;
constexpr int kWatcherAnswerMs = 20000;
// RequestName: fail rather than wait in a queue for the name.
constexpr uint kDoNotQueue = 4;

// Tells silence from an answer. Any error other than these two counts as an answer, so
// probeWatcher() goes on to export the item.
bool isNoAnswer(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ErrorMessage)
        return false;
    const QString name = reply.errorName();
    return name == QLatin1String("org.freedesktop.DBus.Error.NoReply")
           || name == QLatin1String("org.freedesktop.DBus.Error.Timeout");
}

} // namespace

VELStatusItem::VELStatusItem(QObject* parent) : QObject(parent)
{
    registerStatusItemTypes();
    // Asked from the event loop, never while the application starts.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // This object is the context of both callbacks, so neither runs after it is destroyed.
            VELSessionBus::instance().use(
                this, [this](const QDBusConnection& bus) { connected(bus); }, [this] { showInTray(); });
        },
        Qt::QueuedConnection);
}

// Runs before QObject deletes the child objects, so the bus lets go of the item and the menu
// first. The name is given back with send(), which waits for no reply.
VELStatusItem::~VELStatusItem()
{
    if (m_bus && m_item) {
        m_bus->unregisterObject(QString::fromLatin1(StatusNotifierItem::kPath));
        m_bus->unregisterObject(QString::fromLatin1(StatusNotifierItem::kMenuPath));
    }
    if (m_bus && m_named) {
        QDBusMessage release = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusInterface, "ReleaseName");
        release << m_serviceName;
        m_bus->send(release);
    }
}

void VELStatusItem::setIcon(const QIcon& icon)
{
    m_icon = icon;
    // Both forms are updated, because m_item is kept when a watcher goes and may exist beside the
    // tray icon.
    if (m_item)
        m_item->setIcon(icon);
    if (m_tray)
        m_tray->setIcon(icon);
}

void VELStatusItem::setToolTip(const QString& text)
{
    m_toolTip = text;
    if (m_item)
        m_item->setToolTip(text);
    if (m_tray)
        m_tray->setToolTip(trayToolTip());
}

QString VELStatusItem::trayToolTip() const
{
    // The tray has one line of text: the name, then what the item shows.
    const QString name = QGuiApplication::applicationDisplayName();
    // With the display name "Client" and the tooltip "Connected" the tray reads "Client:
    // Connected"; with an empty tooltip it reads "Client".
    return m_toolTip.isEmpty() ? name : name + QStringLiteral(": ") + m_toolTip;
}

void VELStatusItem::setContextMenu(QMenu* menu)
{
    // The caller owns the menu. Held in a QPointer, it reads null once deleted, so a form made
    // later gets no dangling pointer.
    m_menu = menu;
    if (m_exportedMenu)
        m_exportedMenu->setMenu(menu);
    if (m_tray)
        m_tray->setContextMenu(menu);
}

void VELStatusItem::setVisible(bool visible)
{
    m_visible = visible;
    if (m_tray)
        m_tray->setVisible(visible);
    // An item exported while hidden was not registered, since registerWithWatcher() sends nothing
    // then; showing it makes up for that.
    if (visible && m_item)
        registerWithWatcher();
}

// Sends the call without blocking and hands the reply, or the error made when limitMs runs out, to
// `answered` from the event loop. The watcher is a child of this object, which is also the
// connection's context, so no answer arrives after destruction. Needs m_bus, hence connected()
// first.
void VELStatusItem::asyncCall(const QDBusMessage& call, int limitMs, std::function<void(const QDBusMessage&)> answered)
{
    auto* watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call, limitMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [answered = std::move(answered)](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                answered(finished->reply());
            });
}

void VELStatusItem::connected(const QDBusConnection& bus)
{
    m_bus = std::make_unique<QDBusConnection>(bus);
    // A watcher that comes, goes or is replaced (a panel restarted).
    auto* watch = new QDBusServiceWatcher(QString::fromLatin1(kWatcherService), *m_bus,
                                          QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watch, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                if (owner.isEmpty()) {
                    OM::Log(OM::LogInfo, "VELStatusItem") << "The status item watcher has gone";
                    // Makes the answer to an open question stale, so a late reply cannot export
                    // the item for a watcher that has gone.
                    ++m_probe;
                    showInTray();
                } else {
                    // A first owner and a replacement are treated alike: the new one knows nothing
                    // of the item, so the whole sequence runs again.
                    askForWatcher();
                }
            });
    // The watch reports changes only, so a watcher that already runs has to be asked for. Watching
    // starts first, so that one appearing meanwhile is noticed.
    askForWatcher();
}

void VELStatusItem::askForWatcher()
{
    // Each round has its number, which the answers compare with m_probe. If the owner changes
    // while question 1 is open, m_probe becomes 2 and the answer to 1 is dropped.
    const quint64 probe = ++m_probe;
    QDBusMessage call = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusInterface, "GetNameOwner");
    call << QString::fromLatin1(kWatcherService);
    asyncCall(call, kBusAnswerMs, [this, probe](const QDBusMessage& reply) {
        if (probe != m_probe)
            return;
        // The bus answers GetNameOwner with an error when nobody owns the name; a call that timed
        // out ends here too.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            OM::Log(OM::LogInfo, "VELStatusItem") << "No status item watcher, the tray shows the item";
            showInTray();
            return;
        }
        probeWatcher(reply.arguments().first().toString(), probe);
    });
}

// The watcher is asked whether a host shows its items: the answer (any
// answer, even an error) shows it runs.
void VELStatusItem::probeWatcher(const QString& owner, quint64 probe)
{
    // Addressed to the owner found by askForWatcher(), not to the well-known name, so the answer
    // tells about that very process.
    QDBusMessage call = QDBusMessage::createMethodCall(owner, kWatcherPath, "org.freedesktop.DBus.Properties", "Get");
    call << QString::fromLatin1(kWatcherInterface) << QStringLiteral("IsStatusNotifierHostRegistered");
    asyncCall(call, kWatcherAnswerMs, [this, owner, probe](const QDBusMessage& reply) {
        if (probe != m_probe)
            return;
        if (isNoAnswer(reply)) {
            OM::Log(OM::LogInfo, "VELStatusItem") << "The status item watcher does not answer, asking again";
            // Asked again under the same number, so the repetition stops once the watcher answers,
            // goes or is replaced. Each try allows 20 seconds.
            probeWatcher(owner, probe);
            return;
        }
        // Only a reply whose value is not true leads to the tray; an error reply goes on to
        // exportItem(). Get wraps the property in a variant, which is unpacked before the test.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            && !reply.arguments().first().value<QDBusVariant>().variant().toBool()) {
            // A watcher without a host shows nothing: the tray may.
            OM::Log(OM::LogInfo, "VELStatusItem") << "The status item watcher has no host, the tray shows the item";
            showInTray();
            return;
        }
        exportItem();
    });
}

void VELStatusItem::exportItem()
{
    // The tray icon goes first, so that the panel does not show the client twice.
    hideTray();
    // Made once and kept: when another watcher appears, the same objects and service name are used
    // again.
    if (!m_item) {
        m_item = new StatusNotifierItem(this);
        m_item->setIcon(m_icon);
        m_item->setToolTip(m_toolTip);
        m_item->setActivationHandler([this](QSystemTrayIcon::ActivationReason reason) { emit activated(reason); });
        m_exportedMenu = new DBusMenuExporter(this);
        m_exportedMenu->setAboutToShowHandler([this] { emit menuAboutToShow(); });
        m_exportedMenu->setMenu(m_menu);
        const auto contents = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                              | QDBusConnection::ExportAllProperties;
        if (!m_bus->registerObject(QString::fromLatin1(StatusNotifierItem::kPath), m_item, contents)
            || !m_bus->registerObject(QString::fromLatin1(StatusNotifierItem::kMenuPath), m_exportedMenu, contents))
            OM::Log(OM::LogWarning, "VELStatusItem") << "Cannot export the status item";
        // The counter keeps the names of several items in one process apart: in process 4321 the
        // first ends in -4321-1, the second in -4321-2.
        static int exported = 0;
        m_serviceName = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(++exported);
    }
    // The name outlasts a change of watcher, so only the registration is repeated.
    if (m_named) {
        registerWithWatcher();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusInterface, "RequestName");
    call << m_serviceName << kDoNotQueue;
    asyncCall(call, kBusAnswerMs, [this](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage) {
            OM::Log(OM::LogWarning, "VELStatusItem") << "Cannot own " << m_serviceName.toStdString() << ": "
                                                     << reply.errorMessage().toStdString();
            return;
        }
        // The watcher is given the item by this name, so registering waits until the bus has
        // answered the request for it.
        m_named = true;
        registerWithWatcher();
    });
}

void VELStatusItem::registerWithWatcher()
{
    // The name and the visibility may come in either order. Whichever comes last gets past this
    // test and sends the registration.
    if (!m_named || !m_visible)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherInterface,
                                                       "RegisterStatusNotifierItem");
    call << m_serviceName;
    asyncCall(call, kBusAnswerMs, [this](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ErrorMessage)
            OM::Log(OM::LogWarning, "VELStatusItem")
                << "The watcher did not take the status item: " << reply.errorMessage().toStdString();
        else
            OM::Log(OM::LogInfo, "VELStatusItem") << "Status item registered as " << m_serviceName.toStdString();
    });
}

void VELStatusItem::showInTray()
{
    // Several paths lead here, such as a watcher that goes and a question that fails; an existing
    // icon is kept.
    if (m_tray)
        return;
    m_tray = new QSystemTrayIcon(m_icon, this);
    m_tray->setToolTip(trayToolTip());
    m_tray->setContextMenu(m_menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, &VELStatusItem::activated);
    // The icon is made even while the item is hidden; setVisible() shows it later.
    m_tray->setVisible(m_visible);
}

void VELStatusItem::hideTray()
{
    if (!m_tray)
        return;
    m_tray->hide();
    delete m_tray;
    // showInTray() takes a non-null m_tray to mean the icon exists, so without this reset the tray
    // could not return.
    m_tray = nullptr;
}
