// VELHelperToolMainQueue: where the helper-tool client delivers what must run
// on the program's main thread (the helper's events, diagnostics results).
//
// The engine gives its run loop (VELHelperToolRunLoopQueue); the GUI gives an
// adapter over its event loop. Work posted runs later, in the order posted,
// never inline in post().
#pragma once

#include <functional>

namespace OM {
class RunLoop;
}

class VELHelperToolMainQueue {
public:
    virtual ~VELHelperToolMainQueue() = default;
    virtual void post(std::function<void()> work) = 0;
};

// The main queue of a program that turns an OM::RunLoop on its main thread.
// The loop must outlive the client's use of this queue.
class VELHelperToolRunLoopQueue : public VELHelperToolMainQueue {
public:
    explicit VELHelperToolRunLoopQueue(OM::RunLoop& loop) : m_loop(loop) {}
    void post(std::function<void()> work) override;

private:
    OM::RunLoop& m_loop;
};
