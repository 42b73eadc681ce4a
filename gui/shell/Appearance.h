// The desktop's light or dark appearance, read from the desktop portal's
// colour-scheme setting (org.freedesktop.appearance color-scheme on the
// session bus), and its change notification.
#pragma once

// False only when the portal says the user prefers dark; light when it says
// otherwise, has no such setting or does not answer (within two seconds).
bool isLightModeEnabled();

// Stores the callback and its context (replacing earlier ones) and adds one
// more observer of the portal's colour-scheme changes; each observer calls
// the stored callback with the stored context. Observers are never removed.
// Needs the application object; main thread.
using DarkModeChangeCallback = void (*)(void* context);
void addDarkModeChangeObserver(DarkModeChangeCallback callback, void* context);
// Forgets the stored callback when its context is `context` (an object that
// goes away), so no later change reaches it.
void removeDarkModeChangeObserver(void* context);
