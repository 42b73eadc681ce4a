// Pictures of the shipped window for a person to look at: every scene of
// WindowScenes (each page and popup, in the states worth seeing) at the
// window's default and minimum size, and the service-restart box and the
// quit question over the main screen as the desktop shows them, on an X
// server of its own with a 1280x800 screen. Not a test: scripts/screenshots
// runs it.
//
//   gui-window-screenshots <folder>
//
// Writes <folder>/<scene>.png and <folder>/small/<scene>.png (the window),
// <folder>/boxes/<box>.png (every box the product shows, each read by the
// boxes' layout and contrast checks),
// <folder>/restart-box-screen.png and <folder>/quit-box-screen.png (the whole
// screen), <folder>/sheet.png (every scene at the default size side by side)
// and <folder>/pin-close-up.png (the globe's map pin with two flags,
// enlarged); prints the layout and contrast faults each scene has, as the
// window's layout test finds them.
#include "gui/shell/QTaveloApplication.h"
#include "gui/render3d/OM3DRenderer.h"
#include "gui/shell/DialogLook.h"
#include "gui/shell/VELDialog.h"
#include "gui/views/GlobeViewRenderer.h"
#include "gui/views/VELFlagPinRenderable.h"
#include "gui/views/VELGlobeView.h"
#include "tests/gui/support/GuiProbeProcess.h"
#include "tests/gui/window/BoxCheck.h"
#include "tests/gui/window/WindowContrastCheck.h"
#include "tests/gui/window/WindowLayoutCheck.h"
#include "tests/gui/window/WindowScenes.h"
#include "tests/support/PrivateDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QQuickWindow>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>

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

// A box the controller shows over the main screen in the state it shows it
// in: the whole screen, as the desktop shows both.
bool shootBox(windowscenes::SceneWindow& scenes, const QString& path,
              const std::function<void(windowscenes::SceneWindow&)>& scene,
              const std::function<void(VELDialog&)>& compose)
{
    scenes.reset();
    scene(scenes);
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
        saved = save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), path);
        box.done(0);
    });
    auto dialog = VELDialog::create();
    compose(*dialog);
    dialog->show();
    VELDialog::setAnswerHookForTesting(nullptr);
    scenes.reset();
    return saved;
}

// The offer to restart the engine when it cannot be reached, and the
// question before quitting while connected, as the controller composes them.
bool shootBoxes(windowscenes::SceneWindow& scenes, const QString& folder)
{
    const bool restart = shootBox(
        scenes, folder + "/restart-box-screen.png",
        [](windowscenes::SceneWindow& w) { w.setRoot("pServiceUnreachable", true); },
        [](VELDialog& dialog) {
            dialog.setMessageText(text("desktop_error_title_service_unreachable").toStdString())
                .setInformativeText(text("desktop_error_service_restart_needed").toStdString())
                .setStyle(3)
                .addButton(1, text("desktop_error_restart_service").toStdString())
                .addButton(2, text("close").toStdString())
                .setDefaultButton(2);
        });
    const bool quit = shootBox(
        scenes, folder + "/quit-box-screen.png", [](windowscenes::SceneWindow& w) { w.setStatus("CONNECTED"); },
        [](VELDialog& dialog) {
            dialog.setStyle(0)
                .setMessageText(text("desktop_exit_tavelo").toStdString())
                .setInformativeText(text("desktop_exit_tavelo_confirm_text").toStdString())
                .addButton(1, text("confirm_dialog_yes").toStdString())
                .addButton(2, text("cancel").toStdString())
                .setDefaultButton(2);
        });
    return restart && quit;
}

// Every box the product shows, composed as the controller and the updater
// compose them (their titles, texts, looks and buttons), each on its own and
// read by the boxes' layout and contrast checks; the box of the collecting
// of diagnostics as a box on the main window, as it is shown.
struct AlertBox {
    const char* name;
    const char* context;
    const char* title;
    const char* message;
    int style;
    std::vector<const char*> buttons; // ids 1, 2...; "" a hidden placeholder
    int defaultPosition;
    bool progress;
    const char* help; // the help button's title key, or null
    const char* argument = nullptr; // what the message's %1 stands for
};

struct StandardBox {
    const char* name;
    QMessageBox::Icon icon;
    const char* title;
    const char* message;
    std::vector<std::pair<QMessageBox::StandardButton, const char*>> buttons;
    QMessageBox::StandardButton defaultButton;
    bool richText;
};

QString translate(const char* context, const char* key)
{
    return QCoreApplication::translate(context, key);
}

const std::vector<AlertBox>& alertBoxes()
{
    static const std::vector<AlertBox> all = {
        {"quit", "PvpnGui", "desktop_exit_tavelo", "desktop_exit_tavelo_confirm_text", 0, {"confirm_dialog_yes", "cancel"},
         2, false, nullptr},
        {"restart-service", "PvpnGui", "desktop_error_title_service_unreachable", "desktop_error_service_restart_needed",
         3, {"desktop_error_restart_service", "close"}, 2, false, nullptr},
        {"restart-failed", "PvpnGui", "desktop_error_title_error", "error_no_credentials", 3, {"ok"}, 1, false, nullptr},
        {"diagnostics-progress", "PvpnGui", "diagnostics_progress", "diagnostics_progress_wait", 0, {"", ""}, 1, true,
         nullptr},
        {"diagnostics-completed", "PvpnGui", "support", "diagnostics_completed_mac", 1, {"ok"}, 1, false, nullptr,
         "/home/user/Desktop/tavelo-diagnostics-20261217-2340.zip"},
        {"diagnostics-failed", "PvpnGui", "support", "diagnostics_result_error", 2,
         {"diagnostics_result_error_button_try_again", "diagnostics_result_error_button_close"}, 1, false, nullptr},
        {"captive-portal", "PvpnGui", "desktop_captive_portal_dialog_title", "desktop_captive_portal_dialog_content", 1,
         {"retry", "cancel"}, 1, false, nullptr},
        {"system-configuration", "PvpnGui", "desktop_system_configuration_error_title",
         "desktop_system_configuration_error_content", 3, {"button_reconnect_now", "cancel"}, 1, false, nullptr},
        {"sdk-initialization-failed", "PvpnGui", "error_dialog_generic_title", "error_server_config_download_failed", 1,
         {"try_again", "action_quit"}, 1, false, nullptr},
        {"update-available", "AutoUpdater", "desktop_message_title_new_update_available",
         "desktop_message_new_update_available", 0,
         {"desktop_message_new_update_available_download", "desktop_message_new_update_available_not_now"}, 1, false,
         "desktop_message_new_update_available_read_more", "3.2.1"},
        {"update-old-os", "AutoUpdater", "desktop_message_title_new_update_available",
         "desktop_message_new_update_available_old_os", 0, {"ok"}, 1, false, nullptr},
        {"update-signature-failed", "AutoUpdater", "desktop_message_title_signature_check_failed",
         "desktop_message_signature_check_failed", 0, {"button_update_now", "button_later"}, 1, false, nullptr},
        {"update-execute-failed", "AutoUpdater", "desktop_message_title_update_execute_failed",
         "desktop_message_update_execute_failed", 0, {"ok"}, 1, false, nullptr},
        {"update-reboot-required", "AutoUpdater", "desktop_update_installation_completed_title",
         "desktop_update_installation_completed_reboot_required_text", 0, {"action_quit"}, 1, false, nullptr},
        {"update-failed", "AutoUpdater", "desktop_update_installation_failed_title",
         "desktop_update_installation_failed_generic_error_text", 3, {"ok"}, 1, false, nullptr},
        {"recovery", "AutoUpdater", "desktop_error_title_fatal_error", "desktop_error_reinstall", 3,
         {"desktop_message_new_update_available_download", "action_quit"}, 1, false, nullptr},
    };
    return all;
}

const std::vector<StandardBox>& standardBoxes()
{
    static const std::vector<StandardBox> all = {
        {"error-generic", QMessageBox::Critical, "desktop_error_title_error", "desktop_error_unknown_error",
         {{QMessageBox::Save, "desktop_error_send_report"}, {QMessageBox::Ignore, "cancel"}}, QMessageBox::Ignore, false},
        {"error-connection", QMessageBox::Warning, "error_ios_no_internet_title", "error_ios_no_internet",
         {{QMessageBox::Ignore, "ok"}}, QMessageBox::Ignore, false},
        {"error-no-location", QMessageBox::Warning, "desktop_error_title_no_location",
         "desktop_error_message_no_location", {{QMessageBox::Ignore, "ok"}}, QMessageBox::Ignore, false},
        {"error-fatal", QMessageBox::Critical, "desktop_error_title_fatal_error", "desktop_error_reinstall",
         {{QMessageBox::Ok, "ok"}, {QMessageBox::SaveAll, "desktop_error_send_report"}}, QMessageBox::Ok, false},
        {"error-server-configuration", QMessageBox::Warning, "error_dialog_generic_title",
         "error_server_config_download_failed", {{QMessageBox::Ignore, "ok"}}, QMessageBox::Ignore, false},
        {"error-no-mail-client", QMessageBox::Warning, "desktop_no_default_email_error_title",
         "desktop_no_default_email_error_text", {{QMessageBox::Ignore, "ok"}}, QMessageBox::Ignore, false},
        {"error-driver", QMessageBox::Critical, "desktop_error_title_driver_installation_error",
         "desktop_error_driver_installation_error", {{QMessageBox::Ok, "ok"}}, QMessageBox::Ok, false},
        {"error-vpn-initialization", QMessageBox::Critical, "desktop_error_title_vpn_initialization",
         "desktop_error_unknown_error", {{QMessageBox::Ignore, "ok"}}, QMessageBox::Ignore, true},
        {"error-netsh", QMessageBox::Critical, "desktop_error_title_vpn_initialization",
         "desktop_error_message_vpn_initialization_generic_netsh",
         {{QMessageBox::Ok, "desktop_error_dialog_show_support_article_button"}, {QMessageBox::Cancel, "cancel"}},
         QMessageBox::Ok, true},
    };
    return all;
}

// The box with the keyboard, as it opens on a desktop, settled, read and
// pictured; the faults found, if any, are printed.
bool readBox(QMessageBox& box, const QString& path, const char* name, int& faulty)
{
    box.activateWindow();
    QElapsedTimer waited;
    waited.start();
    while (!box.isActiveWindow() && waited.elapsed() < 5000) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    for (int i = 0; i < 30; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    const QImage picture = box.grab().toImage();
    const QStringList faults = boxcheck::faults(box, picture);
    if (!faults.isEmpty()) {
        ++faulty;
        std::printf("box %s (%dx%d):\n  %s\n", name, box.width(), box.height(),
                    qPrintable(faults.join(QStringLiteral("\n  "))));
    }
    return save(picture, path);
}

bool shootEveryBox(windowscenes::SceneWindow& scenes, const QString& folder, int& faulty)
{
    if (!QDir().mkpath(folder + "/boxes")) {
        std::fprintf(stderr, "cannot make %s/boxes\n", qPrintable(folder));
        return false;
    }
    scenes.reset();
    scenes.settle();
    bool written = true;
    for (const AlertBox& shown : alertBoxes()) {
        const QString path = QStringLiteral("%1/boxes/%2.png").arg(folder, QLatin1String(shown.name));
        bool saved = false;
        VELDialog::setAnswerHookForTesting([&](QMessageBox& box) {
            saved = readBox(box, path, shown.name, faulty);
            box.done(0);
        });
        auto dialog = VELDialog::create();
        QString message = translate(shown.context, shown.message);
        if (shown.argument)
            message = message.arg(QString::fromUtf8(shown.argument));
        dialog->setMessageText(translate(shown.context, shown.title).toStdString())
            .setInformativeText(message.toStdString())
            .setStyle(shown.style);
        for (size_t i = 0; i < shown.buttons.size(); ++i)
            dialog->addButton(static_cast<int>(i) + 1,
                              *shown.buttons[i] ? translate(shown.context, shown.buttons[i]).toStdString()
                                                : std::string());
        if (shown.help)
            dialog->addButton(4, translate(shown.context, shown.help).toStdString());
        dialog->setDefaultButton(shown.defaultPosition);
        dialog->setShowProgress(shown.progress);
        if (shown.progress) {
            // A box on the main window that nobody answers: it is read once
            // it is on screen, then dismissed.
            VELDialog::setAnswerHookForTesting(nullptr);
            if (!dialog->showAsync()) {
                std::fprintf(stderr, "the box %s could not be shown\n", shown.name);
                written = false;
                continue;
            }
            QMessageBox* box = dialog->messageBox();
            QElapsedTimer waited;
            waited.start();
            while (!box->isVisible() && waited.elapsed() < 5000)
                QCoreApplication::processEvents();
            saved = readBox(*box, path, shown.name, faulty);
            dialog->dismiss(scenes.window());
        } else {
            dialog->show();
        }
        written = saved && written;
    }
    for (const StandardBox& shown : standardBoxes()) {
        const QString path = QStringLiteral("%1/boxes/%2.png").arg(folder, QLatin1String(shown.name));
        QMessageBox box;
        box.setIcon(shown.icon);
        const QString title = QStringLiteral("<b>") + text(shown.title) + QStringLiteral("</b>");
        if (shown.richText) {
            box.setText(title + QStringLiteral("<br/><br/>") + text(shown.message));
            box.setTextFormat(Qt::RichText);
        } else {
            box.setText(title);
            box.setInformativeText(text(shown.message));
        }
        for (const auto& [button, label] : shown.buttons) {
            box.addButton(button);
            box.button(button)->setText(text(label));
        }
        box.setDefaultButton(shown.defaultButton);
        dialoglook::keepMinimumWidth(box);
        bool saved = false;
        VELDialog::setAnswerHookForTesting([&](QMessageBox& onScreen) {
            saved = readBox(onScreen, path, shown.name, faulty);
            onScreen.done(0);
        });
        VELDialog::offerToAnswerHook(box);
        box.exec();
        written = saved && written;
    }
    VELDialog::setAnswerHookForTesting(nullptr);
    scenes.reset();
    return written;
}

// The globe's map pin close up on the main screen, with Finland's flag and
// with Germany's: a square of the window around the pin, four times as
// large, pixel for pixel, to see the flag in the pin's window and nothing of
// it outside. The site is written as the controller writes a choice, with
// the flag picture it names: the application's own, cut to the flag (the
// scenes' site list names Debian's, whose transparent margin would hide a
// flag's corners).
bool shootPinCloseUp(windowscenes::SceneWindow& scenes, const QString& folder)
{
    constexpr int kZoom = 4;
    const struct {
        const char* id;
        const char* country;
        double latitude;
        double longitude;
    } sites[] = {{"fi-hel", "fi", 60.17, 24.94}, {"de-fra", "de", 50.11, 8.68}};
    std::vector<QImage> pins;
    for (const auto& site : sites) {
        scenes.reset();
        scenes.setRoot("pSelectedSiteLatitude", site.latitude);
        scenes.setRoot("pSelectedSiteLongitude", site.longitude);
        scenes.setRoot("pSelectedSiteFlagId", QString::fromLatin1(site.country));
        scenes.setRoot("pSelectedSiteFlagImage",
                       QStringLiteral("/images/flags/flag_%1.png").arg(QLatin1String(site.country)));
        scenes.setRoot("pSelectedSiteId", QString::fromLatin1(site.id));
        scenes.settle();
        auto* globe = qobject_cast<VELGlobeView*>(scenes.named(QStringLiteral("globeView")));
        if (!globe || !globe->sceneRenderer()) {
            std::fprintf(stderr, "no globe on the main screen\n");
            return false;
        }
        // The turn and the pin's animations over and its flag in hand.
        QElapsedTimer waited;
        waited.start();
        bool atRest = false;
        while (!atRest && waited.elapsed() < 10000) {
            QCoreApplication::processEvents();
            QThread::msleep(15);
            std::lock_guard<std::recursive_mutex> lock(om3dGlobalMutex);
            const GlobeViewRenderer* scene = globe->sceneRenderer();
            atRest = scene->isIdle() && scene->pin() && scene->pin()->getScale() == 1.0f &&
                     !scene->pin()->isLoadingFlag();
        }
        if (!atRest) {
            std::fprintf(stderr, "the pin on %s did not come to rest\n", site.id);
            return false;
        }
        const QImage shot = scenes.window()->grabWindow();
        // The pin stands on the site at the middle of the globe's view, and
        // reaches about a fifth of the view's side above it.
        const QRectF view = globe->mapRectToScene(QRectF(0.0, 0.0, globe->width(), globe->height()));
        const double side = view.width() * shot.devicePixelRatio();
        const QPointF tip = view.center() * shot.devicePixelRatio();
        const QRect square = QRectF(tip.x() - 0.14 * side, tip.y() - 0.25 * side, 0.28 * side, 0.28 * side).toRect();
        pins.push_back(shot.copy(square).scaled(square.size() * kZoom, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    }
    QImage both(pins[0].width() + pins[1].width(), std::max(pins[0].height(), pins[1].height()), QImage::Format_RGB32);
    both.fill(Qt::black);
    QPainter painter(&both);
    painter.drawImage(QPoint(0, 0), pins[0]);
    painter.drawImage(QPoint(pins[0].width(), 0), pins[1]);
    painter.end();
    return save(both, folder + "/pin-close-up.png");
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
        // The boxes over the main screen, while the window has its first size.
        if (size == minimum) {
            written = shootBoxes(scenes, folder) && written;
            written = shootEveryBox(scenes, folder, faulty) && written;
        }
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
    window->resize(defaultSize);
    written = shootPinCloseUp(scenes, folder) && written;
    if (!scenes.warnings().isEmpty())
        std::printf("QML warnings:\n%s", qPrintable(scenes.warnings()));
    std::printf("pictures in %s; %d scene(s) with layout or contrast faults (boxes included)\n", qPrintable(folder),
                faulty);
    return written ? 0 : 1;
}
