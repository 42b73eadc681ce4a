/*
 * Shows the fatal error box and holds the translator that supplies its title. The translator is
 * shared by the whole process, so a mutex guards both setting and reading it. The box reads the
 * translator and the foreground setting anew each time it is shown.
 */
#include "gui/shell/FatalErrorDialog.h"

#include "common/SettingsManager.h"
#include "gui/shell/TaveloTranslator.h"
#include "gui/shell/VELDialog.h"

#include <QString>

#include <mutex>

namespace {

std::mutex translatorMutex;
std::shared_ptr<TaveloTranslator> theTranslator;

bool isForceForegroundDisabled()
{
    const SettingsManager* settings = SettingsManager::initializeReadOnly();
    // Without settings the answer is false, so the box is still forced to the foreground.
    return settings && settings->getBoolValue("DisableForceDialogForeground", false);
}

} // namespace

void setProcessTranslator(std::shared_ptr<TaveloTranslator> translator)
{
    std::lock_guard<std::mutex> lock(translatorMutex);
    theTranslator = std::move(translator);
}

std::shared_ptr<TaveloTranslator> processTranslator()
{
    // The copy is made under the lock and keeps the translator alive for the caller, even if
    // another thread replaces it meanwhile.
    std::lock_guard<std::mutex> lock(translatorMutex);
    return theTranslator;
}

void showFatalErrorDialog(const QString& message)
{
    const std::shared_ptr<TaveloTranslator> translator = processTranslator();
    const std::string title = translator
                                  ? translator->translate("TaveloTranslator", "desktop_error_message_title").toStdString()
                                  : std::string("Ombrix Tavelo Error");
    auto dialog = VELDialog::create();
    dialog->setMessageText(title)
        .setStyle(3)
        .setInformativeText(message.toStdString())
        .addButton(1, "OK")
        .setForceForeground(!isForceForegroundDisabled());
    dialog->show();
}
