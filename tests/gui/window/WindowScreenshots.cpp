// Pictures of the shipped window for a person to look at: every scene of
// WindowScenes (each page and popup, in the states worth seeing) at the
// window's default and minimum size, and the service-restart box over the
// main screen as the desktop shows it, on an X server of its own with a
// 1280x800 screen. Not a test: scripts/screenshots runs it.
//
//   gui-window-screenshots <folder>
//
// Writes <folder>/<scene>.png and <folder>/small/<scene>.png (the window),
// <folder>/restart-box-screen.png (the whole screen) and <folder>/sheet.png
// (every scene at the default size side by side); prints the layout and
// contrast faults each scene has, as the window's layout test finds them.
#include "gui/shell/QTaveloApplication.h"
#include "gui/shell/VELDialog.h"
#include "tests/gui/support/GuiProbeProcess.h"
#include "tests/gui/window/WindowContrastCheck.h"
#include "tests/gui/window/WindowLayoutCheck.h"
#include "tests/gui/window/WindowScenes.h"
#include "tests/support/PrivateDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QQuickWindow>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {

QString text(const char* key)
{
    return QCoreApplication::translate("PvpnGui", key);
}

bool save(const QImage& image, const QString& path)
{
    if (image.save(path))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

// The box the controller shows when it cannot reach the engine, over the
// main screen: the whole screen, as the desktop shows both.
bool shootRestartBox(windowscenes::SceneWindow& scenes, const QString& folder)
{
    scenes.reset();
    scenes.settle();
    // The desktop's picture of the window catches up with its size.
    for (int i = 0; i < 60; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(15);
    }
    bool saved = false;
    VELDialog::setAnswerHookForTesting([&](QMessageBox& box) {
        for (int i = 0; i < 60; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
        saved = save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), folder + "/restart-box-screen.png");
        box.done(0);
    });
    auto dialog = VELDialog::create();
    dialog->setMessageText(text("desktop_error_title_service_unreachable").toStdString())
        .setInformativeText(text("desktop_error_service_restart_needed").toStdString())
        .setStyle(3)
        .addButton(1, text("desktop_error_restart_service").toStdString())
        .addButton(2, text("close").toStdString())
        .setDefaultButton(2);
    dialog->show();
    VELDialog::setAnswerHookForTesting(nullptr);
    return saved;
}

// The pictures side by side with their names, to see the window's pages as
// one application.
bool saveSheet(const std::vector<std::pair<QString, QImage>>& shots, const QString& path)
{
    if (shots.empty())
        return true;
    constexpr int kColumns = 6;
    constexpr int kGap = 16;
    constexpr int kLabel = 22;
    const QSize cell = shots.front().second.size();
    const int rows = (static_cast<int>(shots.size()) + kColumns - 1) / kColumns;
    QImage sheet(kColumns * (cell.width() + kGap) + kGap, rows * (cell.height() + kGap + kLabel) + kGap,
                 QImage::Format_RGB32);
    sheet.fill(QColor(0x30, 0x30, 0x30));
    QPainter painter(&sheet);
    painter.setPen(Qt::white);
    for (size_t i = 0; i < shots.size(); ++i) {
        const int x = kGap + static_cast<int>(i % kColumns) * (cell.width() + kGap);
        const int y = kGap + static_cast<int>(i / kColumns) * (cell.height() + kGap + kLabel);
        painter.drawText(QRect(x, y, cell.width(), kLabel), Qt::AlignLeft | Qt::AlignVCenter, shots[i].first);
        painter.drawImage(QPoint(x, y + kLabel), shots[i].second);
    }
    painter.end();
    return save(sheet, path);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    if (!QDir().mkpath(folder + "/small")) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(folder));
        return 1;
    }
    testsupport::PrivateDisplay display("1280x800x24");
    if (!display.running()) {
        std::fprintf(stderr, "no X server: %s\n", display.output().c_str());
        return 1;
    }
    ::setenv("DISPLAY", display.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QTaveloApplication application(argc, argv);
    guiprobe::installEnglishTranslator();

    windowscenes::SceneWindow scenes;
    QQuickWindow* window = scenes.window();
    if (!window) {
        std::fprintf(stderr, "the window did not load:\n%s", qPrintable(scenes.warnings()));
        return 1;
    }
    application.setGui(window, nullptr);
    window->show();
    const QSize defaultSize = window->size();
    const QSize minimum(window->minimumWidth(), window->minimumHeight());
    int faulty = 0;
    bool written = true;
    std::vector<std::pair<QString, QImage>> shots;
    for (const QSize& size : {defaultSize, minimum}) {
        // The box over the main screen, while the window has its first size.
        if (size == minimum)
            written = shootRestartBox(scenes, folder) && written;
        window->resize(size);
        const QString where = size == defaultSize ? folder : folder + "/small";
        for (const windowscenes::Scene& scene : windowscenes::scenes()) {
            scenes.reset();
            scene.apply(scenes);
            scenes.settle();
            // The globe and the graph draw on their own frame timers.
            for (int i = 0; i < 40 + scene.animationMs / 15; ++i) {
                QCoreApplication::processEvents();
                QThread::msleep(15);
            }
            const QImage shot = window->grabWindow();
            written = save(shot, QStringLiteral("%1/%2.png").arg(where, QLatin1String(scene.name))) && written;
            if (size == defaultSize)
                shots.emplace_back(QLatin1String(scene.name), shot);
            const QStringList faults = windowlayout::faults(window) + windowcontrast::faults(window, shot);
            if (!faults.isEmpty()) {
                ++faulty;
                std::printf("%s at %dx%d:\n  %s\n", scene.name, size.width(), size.height(),
                            qPrintable(faults.join(QStringLiteral("\n  "))));
            }
        }
    }
    written = saveSheet(shots, folder + "/sheet.png") && written;
    if (!scenes.warnings().isEmpty())
        std::printf("QML warnings:\n%s", qPrintable(scenes.warnings()));
    std::printf("pictures in %s; %d scene(s) with layout or contrast faults\n", qPrintable(folder), faulty);
    return written ? 0 : 1;
}
