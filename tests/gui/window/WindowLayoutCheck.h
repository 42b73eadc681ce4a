// What a person sees wrong in a window's layout, found from its items as Qt
// Quick laid them out (after a rendered frame):
//   - a text that is elided, unless it offers its whole text on hover (the
//     item says so with a true "showsWholeTextOnHover" property);
//   - a text whose letters do not fit its own box (cut without an elide
//     mode), or that an ancestor which clips cuts (a scrolling view only
//     across its scroll direction);
//   - two items a click reaches (mouse areas, buttons, boxes) that overlap;
//   - a popup that is not modal over anything the page beneath shows (texts,
//     pictures, views, controls);
//   - any item reaching outside the window;
//   - a view whose content outgrows it that does not scroll that way, or
//     scrolls without a scroll bar (or indicator) whose handle shows it.
// Items beneath an open modal popup are out of reach and not compared; items
// a scrolling view has scrolled away are not either.
#pragma once

#include <QString>
#include <QStringList>

class QQuickWindow;

namespace windowlayout {

// One line per fault, naming the items by their object names or classes and
// their place in the window. Empty when the layout is clean.
QStringList faults(QQuickWindow* window);

} // namespace windowlayout
