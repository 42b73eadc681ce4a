/*
 * Opens the session bus connection on a thread of its own and passes the outcome to the main
 * thread through m_made, m_why and m_done, which m_madeMutex guards. A main-thread timer runs
 * finish() until the outcome is there; finish() then settles m_state and serves the callbacks that
 * use() has queued. From then on use() answers at once.
 */
#include "gui/support/VELSessionBus.h"

#include "common/Log.h"
#include "platform/process/SetIdProcess.h"
#include "platform/session/SessionBusAddress.h"

#include <QCoreApplication>
#include <QDBusError>

namespace {

const char* const kOwnConnection = "omvpn-session";
// How often the main thread looks for the connecting thread's result.
constexpr int kLookMs = 10;

// A QPointer reads null once the application object has deleted the bus, so instance() never tests
// a dangling pointer.
QPointer<VELSessionBus>& current()
{
    static QPointer<VELSessionBus> bus;
    return bus;
}

} // namespace

VELSessionBus& VELSessionBus::instance()
{
    if (!current())
        current() = new VELSessionBus(QCoreApplication::instance());
    return *current();
}

VELSessionBus::VELSessionBus(QObject* parent) : QObject(parent), m_connection(std::make_unique<QDBusConnection>(QString()))
{
    connect(&m_look, &QTimer::timeout, this, &VELSessionBus::finish);
    m_look.start(kLookMs);
    const bool setId = OM::isSetIdProcess();
    // The slow work fills locals only; the lock is taken just for the handover, so finish() does
    // not wait for the bus.
    m_connector = std::thread([this, setId] {
        QString why;
        std::unique_ptr<QDBusConnection> made;
        if (!setId) {
            made = std::make_unique<QDBusConnection>(QDBusConnection::sessionBus());
        } else {
            std::string reason;
            const std::string address = OM::userSessionBusAddress(reason);
            why = QString::fromStdString(reason);
            if (!address.empty())
                made = std::make_unique<QDBusConnection>(
                    QDBusConnection::connectToBus(QString::fromStdString(address), QString::fromLatin1(kOwnConnection)));
        }
        // A failed connection is dropped, so a null m_made means there is no bus. An earlier
        // reason is kept over Qt's error text.
        if (made && !made->isConnected()) {
            if (why.isEmpty())
                why = made->lastError().message();
            made.reset();
        }
        std::lock_guard<std::mutex> lock(m_madeMutex);
        m_made = std::move(made);
        m_why = why;
        m_done = true;
    });
}

VELSessionBus::~VELSessionBus()
{
    // The thread writes to members of this object, so it must end before they are destroyed.
    if (m_connector.joinable())
        m_connector.join();
    if (current() == this)
        current() = nullptr;
}

void VELSessionBus::finish()
{
    QString why;
    {
        std::lock_guard<std::mutex> lock(m_madeMutex);
        if (!m_done)
            return;
        if (m_made)
            m_connection = std::move(m_made);
        why = m_why;
    }
    m_look.stop();
    const bool connected = m_connection->isConnected();
    // Set before the callbacks run: a use() made from one of them is then answered directly, not
    // queued after the queue was taken.
    m_state = connected ? State::Connected : State::Unavailable;
    if (connected)
        OM::Log(OM::LogDebug, "VELSessionBus") << "Connected to the session bus";
    else
        OM::Log(OM::LogWarning, "VELSessionBus") << "No session bus: " << why.toStdString();
    // A user may add another while this runs.
    std::vector<Waiting> waiting;
    waiting.swap(m_waiting);
    for (Waiting& user : waiting) {
        if (!user.context)
            continue;
        if (connected && user.connected)
            user.connected(*m_connection);
        else if (!connected && user.unavailable)
            user.unavailable();
    }
}

void VELSessionBus::use(QObject* context, std::function<void(const QDBusConnection&)> connected,
                        std::function<void()> unavailable)
{
    switch (m_state) {
    case State::Connected:
        if (connected)
            connected(*m_connection);
        break;
    case State::Unavailable:
        if (unavailable)
            unavailable();
        break;
    case State::Connecting:
        m_waiting.push_back({context, std::move(connected), std::move(unavailable)});
        break;
    }
}
