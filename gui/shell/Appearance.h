// The desktop's light or dark appearance, from the desktop portal's
// colour-scheme setting (org.freedesktop.appearance color-scheme on the
// session bus, as VELSessionBus reaches it), and its change notification. The portal is never waited
// for: it is asked when an observer is added, and its answer and its
// change signals come through the event loop.
#pragma once

// False only when the portal said the user prefers dark; light until it
// answered, when it says otherwise, has no such setting or does not answer
// (within two seconds). Main thread.
bool isLightModeEnabled();

// Stores the callback and its context (replacing earlier ones), adds one
// more observer of the portal's colour-scheme changes and asks the portal
// for the current one; each observer calls the stored callback with the
// stored context, and so does the answer when it changes the appearance.
// Observers are never removed.
// Needs the application object; main thread.
using DarkModeChangeCallback = void (*)(void* context);
void addDarkModeChangeObserver(DarkModeChangeCallback callback, void* context);
// Forgets the stored callback when its context is `context` (an object that
// goes away), so no later change reaches it.
void removeDarkModeChangeObserver(void* context);
