#include "platform/process/ChildSignals.h"

#include <csignal>

namespace OM {

void resetSignalsForExec()
{
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    // SIGKILL and SIGSTOP cannot be changed, and the C library keeps a few
    // real-time signals for itself: those refuse with EINVAL and stay as
    // they are, which is their default anyway.
    for (int number = 1; number < NSIG; ++number)
        ::sigaction(number, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

} // namespace OM
