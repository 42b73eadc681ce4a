// A GUI process whose dialogs a test answers: the answer hook presses the
// button titled by the first argument in every box the process shows.
//
//   dialog_answer_probe <button title>
//
// Shows a notice box with cancel and a two-button question, and prints the
// notice's result and the question's reports.
#include "gui/shell/QTaveloApplication.h"
#include "gui/shell/VELDialog.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const QString title = QString::fromUtf8(argv[1]);
    QTaveloApplication application(argc, argv);
    VELDialog::setAnswerHookForTesting([title](QMessageBox& box) {
        for (QAbstractButton* button : box.buttons())
            if (button->text() == title) {
                button->click();
                return;
            }
        box.done(0); // nothing to press: closed without a button
    });

    std::printf("notice=%d\n", OSXMessageBox("Notice", "Message", 1));
    auto dialog = VELDialog::create();
    dialog->addButton(1, "Yes").addButton(2, "No").setEventHandler(
        [](std::shared_ptr<VELDialog>, VELDialog::Event& event) { std::printf("event=%d,%d\n", event.kind, event.button); });
    dialog->show();
    std::fflush(stdout);
    return 0;
}
