/*
 * Styles message boxes through an application-wide style sheet and places dialogs over a given
 * window. install runs once at start-up, keepMinimumWidth works on one box through its layout, and
 * centreOn computes a rectangle and moves the dialog to it. None of them keeps state between
 * calls.
 */
#include "gui/shell/DialogLook.h"

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// The window's theme: surface, divider, text, secondary text, accent (with
// the theme's dark text on it, which reads on the accent where white does
// not).
const char kStyleSheet[] = R"(
QMessageBox {
    background-color: #16263d;
    border: 1px solid #22395a;
    messagebox-critical-icon: url(:/dialogs/critical.svg);
    messagebox-warning-icon: url(:/dialogs/warning.svg);
    messagebox-information-icon: url(:/dialogs/information.svg);
    messagebox-question-icon: url(:/dialogs/information.svg);
}
QMessageBox QLabel {
    color: #ffffff;
    font-size: 14px;
}
QMessageBox QLabel#qt_msgbox_label {
    font-size: 16px;
    font-weight: bold;
}
QMessageBox QLabel#qt_msgbox_informativelabel {
    color: #a3b4cc;
}
QMessageBox QPushButton {
    color: #ffffff;
    background-color: transparent;
    border: 1px solid #22395a;
    border-radius: 8px;
    padding: 8px 16px;
    min-width: 56px;
    font-size: 14px;
}
QMessageBox QPushButton:hover {
    background-color: #1e3352;
}
QMessageBox QPushButton:pressed {
    background-color: #26406a;
}
QMessageBox QPushButton:default {
    color: #0a1422;
    background-color: #1fb57a;
    border-color: #1fb57a;
    font-weight: bold;
}
QMessageBox QPushButton:default:pressed {
    background-color: #179463;
}
QMessageBox QPushButton:focus {
    border: 2px solid #ffffff;
    padding: 7px 15px;
}
QMessageBox QProgressBar {
    background-color: #0e1a2b;
    border: 1px solid #22395a;
    border-radius: 4px;
}
QMessageBox QProgressBar::chunk {
    background-color: #1fb57a;
    border-radius: 3px;
}
)";

} // namespace

// Resources are made known outside any namespace.
static void initDialogLookResources()
{
    // Resources linked in from a static library do not register themselves; without this the icon
    // URLs in the style sheet could find nothing.
    Q_INIT_RESOURCE(dialog_look);
}

namespace dialoglook {

void install(QApplication& application)
{
    initDialogLookResources();
    // Appending keeps a sheet that was set before; a second call would append the same rules
    // again.
    application.setStyleSheet(application.styleSheet() + QLatin1String(kStyleSheet));
}

QWidget* keepMinimumWidth(QMessageBox& box)
{
    auto* keeper = new QWidget(&box);
    keeper->setObjectName(QStringLiteral("minimumWidthKeeper"));
    keeper->setFixedHeight(0);
    keeper->setMinimumWidth(300);
    // The keeper takes a new row across all columns, so its minimum width bounds the whole box.
    // Under a layout that is not a grid it stays an unplaced child and widens nothing.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addWidget(keeper, grid->rowCount(), 0, 1, grid->columnCount());
    return keeper;
}

void centreOn(QWidget& dialog, const QWindow* window)
{
    if (!window || !window->isVisible() || (window->windowStates() & Qt::WindowMinimized))
        return;
    const QRect frame = window->frameGeometry();
    QRect placed(QPoint(0, 0), dialog.frameGeometry().size());
    placed.moveCenter(frame.center());
    if (const QScreen* screen = window->screen()) {
        const QRect room = screen->availableGeometry();
        // QRect::right() is left + width - 1, hence the + 1: on a screen spanning 0 to 1919, a
        // dialog 400 wide starts at 1520 at the latest. The outer max wins when the dialog is
        // wider than the screen, so its left edge stays in view.
        placed.moveLeft(std::max(room.left(), std::min(placed.left(), room.right() - placed.width() + 1)));
        placed.moveTop(std::max(room.top(), std::min(placed.top(), room.bottom() - placed.height() + 1)));
    }
    dialog.move(placed.topLeft());
}

} // namespace dialoglook
