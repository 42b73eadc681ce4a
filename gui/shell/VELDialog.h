// The GUI's modal questions and errors as the desktop's own message box
// (QMessageBox), with up to three push buttons, an optional help button and
// progress bar, and a callback that reports which button was pressed and
// that the dialog closed.
//
// Buttons: ids 1 to 3 are push buttons, added in that order; id 4 is the
// help button, which reports without closing the box. The n-th push button
// on the box answers 999 + n; only buttons that have an id report one, so a
// button that exists only to carry the Return key reports nothing. A pressed
// button reports (0, id) and then (1, 0); a box closed any other way reports
// only (1, 0).
//
// A dialog runs application-modal (show) or as a window-modal box on the
// main window (showAsync, the desktop's form of a sheet). It is made only by
// create(); the owner keeps it alive until it has closed. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QMessageBox;
class QString;
class QWindow;
class VELDialogPrivate;

class VELDialog : public std::enable_shared_from_this<VELDialog> {
public:
    struct Event {
        int kind = 0;   // 0 a button was pressed, 1 the dialog closed
        int button = 0; // the button id (0 for kind 1)
    };
    using EventHandler = std::function<void(std::shared_ptr<VELDialog>, Event&)>;
    // Called with the box once it is on screen, from its own event loop: lets
    // a test program answer the dialogs the program under test shows.
    using AnswerHook = std::function<void(QMessageBox& box)>;

    static std::shared_ptr<VELDialog> create();
    ~VELDialog();
    VELDialog(const VELDialog&) = delete;
    VELDialog& operator=(const VELDialog&) = delete;

    VELDialog& setMessageText(const std::string& text);
    VELDialog& setInformativeText(const std::string& text);
    // Replaces the title of `id` (also the preset "OK" of id 1). An empty
    // title makes a hidden placeholder push button; for the help button (id
    // 4) it means no help button.
    VELDialog& addButton(int id, const std::string& title);
    // The position (from 1) of the push button that gets the Return key;
    // missing positions are filled with blank buttons. Below 1 is refused.
    VELDialog& setDefaultButton(int position);
    // 0 and 1 informational, 2 warning, anything else critical.
    VELDialog& setStyle(int style);
    VELDialog& setEventHandler(EventHandler handler);
    // Keeps the box above other windows.
    VELDialog& setForceForeground(bool force);
    void setShowProgress(bool show);

    // Runs the box application-modal; returns once it has closed.
    void show();
    // Shows the box window-modal on the main window and returns at once;
    // false (and a log line) when there is no main window.
    bool showAsync();
    // Closes a box shown by showAsync without a button; it reports (1, 0).
    // `view` is the window it was shown on, or null.
    void dismiss(QWindow* view);

    // The box while it is prepared or shown; null before.
    QMessageBox* messageBox() const;

    static void setAnswerHookForTesting(AnswerHook hook);
    // Hands a box the GUI runs itself (a plain QMessageBox) to the same hook
    // once it is on screen, so every modal question can be answered alike.
    static void offerToAnswerHook(QMessageBox& box);

private:
    VELDialog();
    void prepare();
    int64_t responseCode() const;
    void report(int64_t response);

    std::unique_ptr<VELDialogPrivate> d;
};

// A one-call notice box for the time before the GUI is fully up: the title
// in bold, the message, an "ok" button and, with `withCancel` 1, a "cancel"
// button (both through the "OSXMessageBox" translation context). True when
// the answer was anything but "ok".
bool OSXMessageBox(const std::string& title, const std::string& message, int withCancel);
