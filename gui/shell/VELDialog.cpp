#include "gui/shell/VELDialog.h"

#include "common/Log.h"
#include "gui/shell/DialogLook.h"
#include "gui/shell/QTaveloApplication.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTextCodec>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <map>
#include <vector>

namespace {

constexpr int kHelpButton = 4;
constexpr int64_t kFirstButtonResponse = 1000;

VELDialog::AnswerHook& answerHook()
{
    static VELDialog::AnswerHook hook;
    return hook;
}

void scheduleAnswerHook(QMessageBox* box)
{
    VELDialog::AnswerHook hook = answerHook();
    if (hook)
        QTimer::singleShot(0, box, [box, hook] { hook(*box); });
}

// A message box with widgets of its own below its text and buttons (the
// help button, the width it keeps, the progress bar), in its own grid. The
// box makes its grid anew whenever its style changes (as it may once more
// before it shows, when its window is made early for a window-modal box):
// they are placed again in the new grid, before the box takes its size.
class AlertBox : public QMessageBox {
public:
    void addBelow(QWidget* widget, Qt::Alignment alignment)
    {
        m_extras.emplace_back(widget, alignment);
        attachExtras();
    }

protected:
    void changeEvent(QEvent* event) override
    {
        QMessageBox::changeEvent(event);
        if (event->type() == QEvent::StyleChange && attachExtras() && isVisible()) {
            // Shown already: it takes the size of its grid again.
            layout()->activate();
            const int width = std::max(this->width(), layout()->totalMinimumSize().width());
            setFixedSize(width, layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                              : layout()->totalMinimumSize().height());
        }
    }
    void showEvent(QShowEvent* event) override
    {
        attachExtras();
        QMessageBox::showEvent(event);
    }

private:
    // Places those the grid lacks, in their order; true when it lacked any.
    bool attachExtras()
    {
        auto* grid = qobject_cast<QGridLayout*>(layout());
        if (!grid)
            return false;
        bool placed = false;
        for (const auto& [widget, alignment] : m_extras)
            if (grid->indexOf(widget) < 0) {
                grid->addWidget(widget, grid->rowCount(), 0, 1, grid->columnCount(), alignment);
                placed = true;
            }
        return placed;
    }

    std::vector<std::pair<QWidget*, Qt::Alignment>> m_extras;
};

// Holds a push button's place (and its response code) without ever showing:
// the box shows its buttons again whenever it is shown itself.
class HiddenPlaceholderButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    void setVisible(bool) override { QPushButton::setVisible(false); }
};

bool hasApplication()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace

class VELDialogPrivate {
public:
    std::unique_ptr<QMessageBox> alert;
    // The help button answers through the delegate, whose dialog reference
    // is never set: its handler is called without a dialog.
    VELDialog::EventHandler eventHandler;
    bool showProgress = false;
    std::string messageText;
    std::string informativeText;
    std::map<int, std::string> buttons{{1, "OK"}};
    std::map<int64_t, int> responseToButton;
    std::map<const QAbstractButton*, int64_t> buttonResponse;
    int defaultButton = 1;
    bool forceForeground = false;
    QMessageBox::Icon icon = QMessageBox::Information;
};

std::shared_ptr<VELDialog> VELDialog::create()
{
    return std::shared_ptr<VELDialog>(new VELDialog());
}

VELDialog::VELDialog() : d(std::make_unique<VELDialogPrivate>()) {}

VELDialog::~VELDialog() = default;

VELDialog& VELDialog::setMessageText(const std::string& text)
{
    d->messageText = text;
    return *this;
}

VELDialog& VELDialog::setInformativeText(const std::string& text)
{
    d->informativeText = text;
    return *this;
}

VELDialog& VELDialog::addButton(int id, const std::string& title)
{
    d->buttons[id] = title;
    return *this;
}

VELDialog& VELDialog::setDefaultButton(int position)
{
    if (position < 1) {
        OM::Log(OM::LogError, "setDefaultButton") << "Invalid default button position:" << position;
        return *this;
    }
    d->defaultButton = position;
    return *this;
}

VELDialog& VELDialog::setStyle(int style)
{
    if (style == 0 || style == 1)
        d->icon = QMessageBox::Information;
    else if (style == 2)
        d->icon = QMessageBox::Warning;
    else
        d->icon = QMessageBox::Critical;
    if (d->alert)
        d->alert->setIcon(d->icon);
    return *this;
}

VELDialog& VELDialog::setEventHandler(EventHandler handler)
{
    d->eventHandler = std::move(handler);
    return *this;
}

VELDialog& VELDialog::setForceForeground(bool force)
{
    d->forceForeground = force;
    return *this;
}

void VELDialog::setShowProgress(bool show)
{
    d->showProgress = show;
}

QMessageBox* VELDialog::messageBox() const
{
    return d->alert.get();
}

void VELDialog::offerToAnswerHook(QMessageBox& box)
{
    scheduleAnswerHook(&box);
}

void VELDialog::setAnswerHookForTesting(AnswerHook hook)
{
    answerHook() = std::move(hook);
}

void VELDialog::prepare()
{
    auto* alert = new AlertBox();
    d->alert.reset(alert);
    QMessageBox& box = *alert;
    d->responseToButton.clear();
    d->buttonResponse.clear();
    box.setIcon(d->icon);
    // The texts first: setting them rebuilds the box's layout, which the
    // help button and the progress bar below must survive.
    box.setText(QString::fromUtf8(d->messageText.c_str()));
    box.setInformativeText(QString::fromUtf8(d->informativeText.c_str()));

    std::vector<QPushButton*> pushButtons;
    const auto addPushButton = [&](QPushButton* button) {
        // One role for all keeps them in the order they were added.
        box.addButton(button, QMessageBox::ActionRole);
        pushButtons.push_back(button);
        const int64_t response = kFirstButtonResponse - 1 + static_cast<int64_t>(pushButtons.size());
        d->buttonResponse[button] = response;
        return std::make_pair(button, response);
    };
    QPushButton* help = nullptr;
    std::map<int, QPushButton*> titled;
    for (int id = 1; id <= kHelpButton; ++id) {
        const auto entry = d->buttons.find(id);
        if (entry == d->buttons.end())
            continue;
        if (id == kHelpButton) {
            if (!entry->second.empty()) {
                help = new QPushButton(&box);
                help->setObjectName(QStringLiteral("helpButton"));
                help->setIcon(box.style()->standardIcon(QStyle::SP_DialogHelpButton));
                help->setToolTip(QString::fromUtf8(entry->second.c_str()));
                help->setAccessibleName(help->toolTip());
            }
            continue;
        }
        QPushButton* button = entry->second.empty() ? new HiddenPlaceholderButton(QStringLiteral(" "))
                                                    : new QPushButton(QString::fromUtf8(entry->second.c_str()));
        d->responseToButton[addPushButton(button).second] = id;
        if (!entry->second.empty())
            titled[id] = button;
    }
    // Blank buttons up to the default position; they carry the Return key
    // but stand for no id.
    while (static_cast<int>(pushButtons.size()) < d->defaultButton)
        addPushButton(new QPushButton(QStringLiteral(" ")));
    // Return presses the button that has the focus, and the box opens with
    // the focus on its default button: the button drawn filled, the one
    // with the focus ring and the one Return presses are always the same.
    for (QPushButton* button : pushButtons)
        button->setAutoDefault(true);
    box.setDefaultButton(pushButtons.at(static_cast<size_t>(d->defaultButton - 1)));
    // Escape (and closing the box's window) presses the box's cancelling
    // answer: the second button of a question ("Cancel", "Close", "Not
    // now"), or the only button of a notice. A box without one (a progress
    // box) stays until it is done.
    if (const auto second = titled.find(2); second != titled.end())
        box.setEscapeButton(second->second);
    else if (titled.size() == 1 && pushButtons.size() == 1)
        box.setEscapeButton(titled.begin()->second);

    if (help) {
        const EventHandler handler = d->eventHandler;
        QObject::connect(help, &QPushButton::clicked, help, [handler] {
            if (!handler)
                return;
            Event event{0, kHelpButton};
            handler(std::shared_ptr<VELDialog>(), event);
        });
        help->setAutoDefault(true);
        alert->addBelow(help, Qt::AlignLeft);
    }
    if (d->forceForeground)
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    alert->addBelow(dialoglook::keepMinimumWidth(box), Qt::Alignment());
    if (d->showProgress) {
        auto* progress = new QProgressBar(&box);
        progress->setObjectName(QStringLiteral("progress"));
        progress->setFixedSize(300, 20);
        progress->setRange(0, 0); // indeterminate: it moves by itself
        progress->setTextVisible(false);
        alert->addBelow(progress, Qt::AlignHCenter);
    }
}

int64_t VELDialog::responseCode() const
{
    if (!d->alert || !d->alert->clickedButton())
        return 0;
    const auto found = d->buttonResponse.find(d->alert->clickedButton());
    return found == d->buttonResponse.end() ? 0 : found->second;
}

void VELDialog::report(int64_t response)
{
    if (!d->eventHandler)
        return;
    const EventHandler handler = d->eventHandler;
    std::shared_ptr<VELDialog> self = weak_from_this().lock();
    if (response >= kFirstButtonResponse) {
        const auto found = d->responseToButton.find(response);
        if (found == d->responseToButton.end()) {
            OM::Log(OM::LogFatal, "report") << "Unexpeced button:" << static_cast<long long>(response);
            return;
        }
        Event pressed{0, found->second};
        handler(self, pressed);
    }
    Event closed{1, 0};
    handler(self, closed);
}

void VELDialog::show()
{
    if (!hasApplication()) {
        OM::Log(OM::LogError, "show") << "No application to show a dialog in";
        return;
    }
    prepare();
    scheduleAnswerHook(d->alert.get());
    d->alert->exec();
    report(responseCode());
}

bool VELDialog::showAsync()
{
    QTaveloApplication* application = QTaveloApplication::instance();
    QWindow* window = application ? application->mainWindow() : nullptr;
    if (!window) {
        OM::Log(OM::LogError, "showAsync") << "No window";
        return false;
    }
    prepare();
    QMessageBox* box = d->alert.get();
    box->setWindowModality(Qt::WindowModal);
    box->winId(); // makes the box's window, so it can belong to the main window
    box->windowHandle()->setTransientParent(window);
    std::weak_ptr<VELDialog> weak = weak_from_this();
    QObject::connect(box, &QDialog::finished, box, [weak] {
        std::shared_ptr<VELDialog> self = weak.lock();
        if (!self)
            return;
        const int64_t response = self->responseCode();
        OM::Log(OM::LogInfo, "showAsync_block_invoke") << static_cast<long long>(response);
        self->report(response);
    });
    scheduleAnswerHook(box);
    box->show();
    return true;
}

void VELDialog::dismiss(QWindow* view)
{
    if (view && !view->handle()) {
        OM::Log(OM::LogWarning, "dismiss") << "No window";
        return;
    }
    if (!view)
        OM::Log(OM::LogWarning, "dismiss") << "No main window";
    if (d->alert && d->alert->isVisible())
        d->alert->done(0);
}

namespace {

// UTF-8 text as a QString; false for bytes that are not UTF-8.
bool decodeUtf8(const std::string& text, QString& out)
{
    QTextCodec::ConverterState state;
    out = QTextCodec::codecForName("UTF-8")->toUnicode(text.data(), static_cast<int>(text.size()), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

} // namespace

bool OSXMessageBox(const std::string& title, const std::string& message, int withCancel)
{
    QString header;
    QString body;
    if (!decodeUtf8(title, header))
        header = QStringLiteral("Unknown header");
    if (!decodeUtf8(message, body))
        body = QStringLiteral("Unknown message");
    if (!hasApplication()) {
        OM::Log(OM::LogError, "OSXMessageBox") << "No application to show the message in";
        return true;
    }
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setText(header);
    box.setInformativeText(body);
    QPushButton* ok = box.addButton(QCoreApplication::translate("OSXMessageBox", "ok"), QMessageBox::AcceptRole);
    if (withCancel == 1)
        box.addButton(QCoreApplication::translate("OSXMessageBox", "cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    scheduleAnswerHook(&box);
    box.exec();
    return box.clickedButton() != ok;
}
