// The application's type face, which travels with it in the bundle
// (Contents/Resources/fonts). The window was laid out for one face, and what a
// system gives for a name such as "Helvetica" differs from machine to machine:
// a face of the same widths but taller lines, another face altogether, or
// none. With its own face the window, its dialogs and the status item's menu
// look and lay out alike everywhere.
//
// The faces are registered once, at start-up on the GUI thread, before the
// first window or menu; every place that names a face asks for family() or
// font().
#pragma once

#include <QString>

class QFont;

class TaveloFont {
public:
    // <folder of the running program>/../Resources/fonts, where the bundle
    // keeps the faces.
    static QString bundleFolder();
    // Makes every face in `folder` (*.ttf, *.otf) the application's and
    // returns their family; empty, and logged, when no face could be read
    // there (family() then stays what it was).
    static QString registerFaces(const QString& folder);
    // The family the application draws in: the registered faces' family;
    // until they are registered, or when none could be, "Helvetica" (the
    // face the system gives for that name).
    static QString family();
    // The application's face at a point size and weight (-1: the default).
    static QFont font(int pointSize = -1, int weight = -1);
};
