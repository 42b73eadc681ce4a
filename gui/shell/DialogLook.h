// The message boxes the GUI shows (its questions and errors, the desktop's
// QMessageBox) in the main window's look, and where they open: centred on
// the main window while it is on screen, as the window's own popups are,
// rather than where the desktop would put a window without a parent widget
// (the middle of the screen, which may be the window's edge or beyond it).
//
// The colours are those of the window's theme (gui/app/qml/theme/Theme.qml);
// a change there belongs here too.
#pragma once

class QApplication;
class QMessageBox;
class QWidget;
class QWindow;

namespace dialoglook {

// Gives every QMessageBox of the application the window's colours, type and
// buttons: the button Return presses filled in the accent, the one with the
// focus ringed in white (with the focus on a push button, they are the same
// one). An application style sheet that names message boxes only, so no
// other widget changes. Once, after the application object exists.
void install(QApplication& application);

// Keeps the box at least 300 pixels wide (a short question with short
// buttons would make a narrow box), as every box of the GUI is: an empty
// widget of that width below the box's buttons, which it returns.
QWidget* keepMinimumWidth(QMessageBox& box);

// Moves a top-level dialog so that its middle is the window's middle, inside
// the window's screen. Leaves it where it is while the window is hidden or
// minimized, or when there is no window.
void centreOn(QWidget& dialog, const QWindow* window);

} // namespace dialoglook
