// LogindPowerSource: sleep and wake notices from logind on the system bus.
//
// logind announces sleep with PrepareForSleep(true) and wake (or a sleep that
// did not happen) with PrepareForSleep(false). It waits for the sleep only
// while someone holds a "delay" sleep inhibitor, so the source holds one while
// the machine is awake: after a sleep notice it keeps it until the owner says
// the notice was handled (allowPowerChange), then lets it go so the machine
// may sleep, and takes a new one on wake. logind bounds that delay itself.
//
// Only signals sent by the current owner of logind's bus name count: any
// client of the system bus may send a signal to our connection directly.
//
// The bus is platform/systembus's: the one DBUS_SYSTEM_BUS_ADDRESS names, or
// else the system bus socket below the root prefix (OMVPN_ROOT), so a test
// tree never reaches the host's bus. Without a bus start() logs once and
// returns false. One thread
// owns the connection; stop() wakes it and joins it at once, and a bus that
// goes away ends that thread without a notice.
#pragma once

#include "platform/power/PowerSource.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class LogindPowerSource : public PowerSource {
public:
    LogindPowerSource();
    ~LogindPowerSource() override;
    LogindPowerSource(const LogindPowerSource&) = delete;
    LogindPowerSource& operator=(const LogindPowerSource&) = delete;

    bool start(Sink sink) override;
    void stop() override;
    void allowPowerChange() override;

    // The address start() connects to.
    static std::string systemBusAddress();

private:
    struct Bus;
    void run();
    void onPrepareForSleep(bool sleeping);
    void requestInhibitor();
    void inhibitorReceived(int fd);
    void releaseInhibitor();

    std::unique_ptr<Bus> m_bus;
    std::thread m_thread;
    Sink m_sink;
    int m_wakeFd = -1;
    std::atomic<bool> m_stopping{false};

    std::mutex m_inhibitorMutex;
    int m_inhibitorFd = -1;
    bool m_sleepPending = false;   // a sleep notice is out and not yet handled
};
