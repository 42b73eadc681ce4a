/*
 * Wraps the wall clock and Qt's single-shot timers as the updater's default clock.
 */
#include "gui/updater/UpdaterClock.h"

#include <QDateTime>
#include <QTimer>

namespace {

class SystemClock : public UpdaterClock {
public:
    qint64 nowSeconds() const override { return QDateTime::currentSecsSinceEpoch(); }
    void singleShot(qint64 milliseconds, QObject* context, std::function<void()> action) override
    {
        QTimer::singleShot(static_cast<int>(milliseconds), context, std::move(action));
    }
};

} // namespace

std::shared_ptr<UpdaterClock> UpdaterClock::system()
{
    // Created on first use and shared by later callers; C++ makes this initialisation thread-safe.
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}
