// What the application object asks of the GUI controller: whether the user
// really wants to quit, and the updater's log records worth reporting. The
// controller implements it; the application holds it while bound.
#pragma once

#include <string>

class IPvpnGuiApplicationHooks {
public:
    virtual ~IPvpnGuiApplicationHooks() = default;
    // Asks the user; true when the answer is yes.
    virtual bool confirmQuit() = 0;
    virtual void sendErrorMessageToAnalytics(int level, const std::string& text) = 0;
};
