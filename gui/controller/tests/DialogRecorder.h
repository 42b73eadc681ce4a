// Answers the dialogs the controller shows in this process (its message
// boxes and its alerts, through the dialogs' test hook) and records each:
// its texts, icon, buttons and whether it was a sheet on the main window.
// Answers are button labels, taken in order; a box without a queued answer
// gets its default button, or is closed when it has none. kLeaveOpen leaves
// a sheet on screen for the test to see.
#pragma once

#include "gui/shell/VELDialog.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace controllertest {

struct ShownBox {
    QString text;
    QString informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    Qt::TextFormat format = Qt::AutoText;
    bool sheet = false;
};

class DialogRecorder {
public:
    static constexpr const char* kLeaveOpen = "<leave open>";
    // Runs while the box is on screen, before it is answered.
    using WhileOpen = std::function<void(QMessageBox& box)>;

    DialogRecorder()
    {
        VELDialog::setAnswerHookForTesting([this](QMessageBox& box) { onBox(box); });
    }
    ~DialogRecorder() { VELDialog::setAnswerHookForTesting({}); }

    void answer(const std::string& label, WhileOpen whileOpen = {})
    {
        m_answers.push_back({QString::fromStdString(label), std::move(whileOpen)});
    }
    const std::vector<ShownBox>& shown() const { return m_shown; }
    QMessageBox* openSheet() const { return m_open; }

private:
    struct Answer {
        QString label;
        WhileOpen whileOpen;
    };

    void onBox(QMessageBox& box)
    {
        ShownBox shown{box.text(), box.informativeText(), box.icon(), {}, box.textFormat(),
                       box.windowModality() == Qt::WindowModal};
        for (QAbstractButton* button : box.buttons())
            if (button->isVisibleTo(&box) || !button->text().isEmpty())
                shown.buttons << button->text();
        m_shown.push_back(shown);
        Answer answer;
        if (!m_answers.empty()) {
            answer = std::move(m_answers.front());
            m_answers.pop_front();
        }
        if (answer.whileOpen)
            answer.whileOpen(box);
        if (answer.label == QLatin1String(kLeaveOpen)) {
            m_open = &box;
            return;
        }
        if (!answer.label.isEmpty()) {
            for (QAbstractButton* button : box.buttons())
                if (button->text() == answer.label) {
                    button->click();
                    return;
                }
            ADD_FAILURE() << "no button " << answer.label.toStdString() << " on " << box.text().toStdString();
        }
        if (QAbstractButton* fallback = box.defaultButton())
            fallback->click();
        else
            box.reject();
    }

    std::deque<Answer> m_answers;
    std::vector<ShownBox> m_shown;
    QPointer<QMessageBox> m_open;
};

} // namespace controllertest
