// Tavelo as the product builds it, composed with the seams its process tests
// drive. This program is a test target: the product's own main never reads
// these variables.
//
//   OMTEST_DIALOG_BUTTON     every dialog is printed ("dialog: <text> | <informative
//                            text>", then "dialog face: <family> | <style>", the face its
//                            text is drawn in) and the button with this title pressed
//                            (none: closed without a button); unset: dialogs wait for a user
//   OMTEST_FAST_RESTART_WAIT the "-r" wait prints its length ("restart wait <ms>")
//                            and returns at once
//   OMTEST_UPDATE_INSTALLS   the updater answers that the last downloaded update's
//                            installation started ("update install <version>")
//   OMTEST_LEGACY_IDENTITY   the legacy-identity look-up answers this code
#include "gui/app/CommandLineOptions.h"
#include "gui/app/LegacyIdentityGate.h"
#include "gui/app/TaveloStart.h"
#include "gui/shell/VELDialog.h"
#include "gui/updater/AutoUpdater.h"

#include <QAbstractButton>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (const char* button = std::getenv("OMTEST_DIALOG_BUTTON")) {
        const QString title = QString::fromUtf8(button);
        VELDialog::setAnswerHookForTesting([title](QMessageBox& box) {
            std::printf("dialog: %s | %s\n", box.text().toUtf8().constData(),
                        box.informativeText().toUtf8().constData());
            if (const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                const QFontInfo face(label->font());
                std::printf("dialog face: %s | %s\n", face.family().toUtf8().constData(),
                            face.styleName().toUtf8().constData());
            }
            std::fflush(stdout);
            for (QAbstractButton* candidate : box.buttons())
                if (candidate->text() == title) {
                    candidate->click();
                    return;
                }
            box.done(0);
        });
    }
    if (std::getenv("OMTEST_FAST_RESTART_WAIT"))
        setRestartWait([](unsigned long milliseconds) {
            std::printf("restart wait %lu\n", milliseconds);
            std::fflush(stdout);
        });
    if (std::getenv("OMTEST_UPDATE_INSTALLS"))
        AutoUpdater::setInstallerForTesting([](const std::string& version) {
            std::printf("update install %s\n", version.c_str());
            std::fflush(stdout);
            return true;
        });
    if (const char* code = std::getenv("OMTEST_LEGACY_IDENTITY")) {
        const int answer = std::atoi(code);
        setLegacyIdentityProbe([answer](const std::string&, const std::string&) { return answer; });
    }
    const int code = taveloMain(argc, argv);
    std::printf("exit code %d\n", code);
    std::fflush(stdout);
    return code;
}
