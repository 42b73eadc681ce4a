// The GUI's fatal errors, and the process-wide translator they take their
// title from (start-up creates and sets it; it may not exist yet when an
// early start-up step fails).
#pragma once

#include <memory>

class QString;
class TaveloTranslator;

void setProcessTranslator(std::shared_ptr<TaveloTranslator> translator);
std::shared_ptr<TaveloTranslator> processTranslator();

// A critical box with the translated error title (a fixed English one
// without a translator), `message` and one "OK" button, kept above other
// windows unless the setting "DisableForceDialogForeground" is true; returns
// once the user closed it.
void showFatalErrorDialog(const QString& message);
