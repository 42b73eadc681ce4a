// What a person sees wrong in one of the GUI's message boxes, as the
// window's checks find it in the window: found from the box's widgets as Qt
// laid them out and from a picture of the box (its own grab).
//   - layout: a shown label, button or progress bar that reaches outside
//     the box, two of them over each other, a label whose text does not
//     fit it, a button whose title does not fit it;
//   - contrast: each label's and button's text against its ground (4.5:1,
//     or 3:1 for large text), and the ring of the button with the focus
//     against the box's ground beside it (3:1, as any control).
#pragma once

#include <QStringList>

class QImage;
class QWidget;

namespace boxcheck {

// One line per fault, naming the widget by its text or class. Empty when
// the box reads well.
QStringList faults(QWidget& box, const QImage& picture);

} // namespace boxcheck
