// Desktop-session helpers the client needs outside its widgets: the
// locale's country and one short turn of the event loop.
#pragma once

#include <QString>

// The country of the user's locale (LC_ALL, else LC_MESSAGES, else LANG, as
// for the texts the client shows): "DE" for "de_DE.UTF-8"; "" for "C",
// "POSIX" or a locale without a country.
QString getLocaleCountryCode();

// With `run`, processes the application's events for one second (a
// QCoreApplication must exist); otherwise returns at once.
void runMainRunLoopOnce(bool run);
