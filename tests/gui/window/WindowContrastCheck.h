// How well a person can read a window, measured in a picture of it (the
// window's own grab, after a rendered frame):
//   - each text a person sees (shown, in an enabled control, not beneath an
//     open modal popup, not partly scrolled away) as the picture shows it: the contrast ratio of the
//     accessibility guidelines (WCAG 2) between its letters as drawn (the
//     pixel of them that stands out most; small letters are smoothed and
//     seldom reach the colour asked for) and the background around and
//     between them is at least 4.5:1, or 3:1 for large text (18 pt, or 14 pt
//     bold; 24 and 18.67 pixels);
//   - each label a view draws itself (the tracker graph's node names and
//     counts, where its nodeLabels() says they are) as normal text;
//   - each scroll bar's handle against the track beside it, at least 3:1,
//     as any control a person must make out;
//   - the control the keyboard acts on (one Tab reaches): it shows a ring
//     (an item of it named "...FocusRing"), which stands out from the
//     ground just outside it at least 3:1, as any control.
// A disabled control's text is exempt, as the guidelines have it.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

class QImage;
class QQuickWindow;

namespace windowcontrast {

// The contrast ratio of two opaque colours, from 1 (the same) to 21.
double ratio(const QColor& a, const QColor& b);

// One line per text or handle below its ratio, with both colours and the
// ratio. Empty when all reads well.
QStringList faults(QQuickWindow* window, const QImage& frame);

} // namespace windowcontrast
