// The session bus as the desktop client reaches it: the one connection its
// notifications, appearance and status item share.
//
// A plain process uses Qt's session bus, found as libdbus finds it. A
// set-group-ID one (it holds the product's group) gets no session bus from
// libdbus, which ignores the variables that name it in such a process, and
// must not take the address as its user wrote it (an address may start a
// program): it connects, on a connection of its own, to the user's bus as
// userSessionBusAddress() finds and checks it.
//
// Connecting waits for the bus daemon (the answer to Hello), so it happens
// on a thread of its own: a bus that does not answer never holds the GUI
// thread, nor the window. The main thread looks for the thread's result
// every few milliseconds until it is there (the thread hands it over under
// a lock, never through Qt's event queue from outside the GUI thread), and
// users get the connection on the main thread once it is up, or hear that
// there is none.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class VELSessionBus : public QObject {
    Q_OBJECT
public:
    // The one of the application (made with it, on first use; it goes with
    // the application object). Main thread.
    static VELSessionBus& instance();
    ~VELSessionBus() override;

    // Runs `connected` with the connection on the main thread once it is up
    // (at once when it is), or `unavailable` when there is none; neither
    // after `context` has gone.
    void use(QObject* context, std::function<void(const QDBusConnection&)> connected,
             std::function<void()> unavailable = {});

private:
    explicit VELSessionBus(QObject* parent);
    // Takes the connecting thread's result, on the main thread.
    void finish();

    struct Waiting {
        QPointer<QObject> context;
        std::function<void(const QDBusConnection&)> connected;
        std::function<void()> unavailable;
    };
    enum class State { Connecting, Connected, Unavailable };
    State m_state = State::Connecting;
    std::unique_ptr<QDBusConnection> m_connection;
    std::vector<Waiting> m_waiting;
    // What the connecting thread made, handed over under the lock.
    std::mutex m_madeMutex;
    bool m_done = false;
    std::unique_ptr<QDBusConnection> m_made;
    QString m_why;
    QTimer m_look;
    std::thread m_connector;
};
