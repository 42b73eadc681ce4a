// UpdaterClock: the updater's time (seconds since the epoch) and its
// single-shot timers, behind one seam so tests run days of checks on an
// injected clock instead of waiting.
#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

class QObject;

class UpdaterClock {
public:
    virtual ~UpdaterClock() = default;
    virtual qint64 nowSeconds() const = 0;
    // Runs `action` once after `milliseconds` on `context`'s thread, unless
    // `context` is gone by then.
    virtual void singleShot(qint64 milliseconds, QObject* context, std::function<void()> action) = 0;

    // The wall clock and Qt's timers.
    static std::shared_ptr<UpdaterClock> system();
};
