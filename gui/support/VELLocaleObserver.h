// The system locale's change notification: org.freedesktop.locale1's
// "Locale" property on the system bus (the one platform/systembus names, so
// a test prefix never reaches the host's bus), and the languages the user
// prefers now.
//
// Main thread only; needs the application object.
#pragma once

#include <string>
#include <vector>

using LocaleChangeCallback = void (*)(void* observer);

// Adds `observer`: `callback(observer)` runs on the main thread whenever
// locale1 announces a new "Locale". False (logged) when the bus cannot be
// watched; the observer stays added and is called should the watch work
// later.
bool addLocaleChangeObserver(LocaleChangeCallback callback, void* observer);
// Removes every registration of `observer`.
void removeLocaleChangeObserver(void* observer);
bool isLocaleChangeObserverAdded(void* observer);

// The user's preferred languages, most wanted first: once locale1 announced
// a locale, its LANGUAGE list, LC_MESSAGES and LANG; before that, the
// environment's (preferredLanguagesFromEnvironment).
std::vector<std::string> systemPreferredLanguages();
