// Where an item of the shipped window lies while the window shows a page,
// at its default size, laid out as WindowScenes lays it out: for a test that
// clicks the shipped Tavelo from outside (xdotool) on that item. Not a test;
// it runs on the X server the test names with DISPLAY, so the window's
// fonts are the ones Tavelo gets there.
//
//   gui-window-item-geometry <page> <objectName> [<property>=<text> ...]
//
// Each property named is a root property set to the text first, as the
// controller sets it for the window the test clicks (the scenes' values are
// those of a fully served window). Prints "<x> <y> <width> <height>" in the
// window's coordinates; exits 1 when the window does not load or the item
// is not shown.
#include "gui/shell/QTaveloApplication.h"
#include "tests/gui/support/GuiProbeProcess.h"
#include "tests/gui/window/WindowScenes.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <page> <objectName> [<property>=<text> ...]\n", argv[0]);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int qtArgc = 1;
    QTaveloApplication application(qtArgc, argv);
    guiprobe::installEnglishTranslator();
    windowscenes::SceneWindow scenes;
    QQuickWindow* window = scenes.window();
    if (!window) {
        std::fprintf(stderr, "the window did not load:\n%s", qPrintable(scenes.warnings()));
        return 1;
    }
    application.setGui(window, nullptr);
    window->show();
    for (int i = 3; i < argc; ++i) {
        const QString assignment = QString::fromLocal8Bit(argv[i]);
        const int equals = assignment.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            std::fprintf(stderr, "not <property>=<text>: %s\n", argv[i]);
            return 2;
        }
        scenes.setRoot(assignment.left(equals).toLatin1().constData(), assignment.mid(equals + 1));
    }
    scenes.openPage(std::atoi(argv[1]));
    scenes.settle();
    // Pages keep hidden twins of some controls: the shown one counts.
    QQuickItem* item = nullptr;
    for (QObject* object : scenes.everyObject()) {
        auto* candidate = qobject_cast<QQuickItem*>(object);
        if (candidate && candidate->objectName() == QString::fromLocal8Bit(argv[2]) && candidate->isVisible())
            item = candidate;
    }
    if (!item) {
        std::fprintf(stderr, "no item %s shown on page %s\n", argv[2], argv[1]);
        return 1;
    }
    const QPointF at = item->mapToScene(QPointF(0, 0));
    std::printf("%d %d %d %d\n", qRound(at.x()), qRound(at.y()), qRound(item->width()), qRound(item->height()));
    return 0;
}
