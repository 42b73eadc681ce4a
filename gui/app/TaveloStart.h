// The GUI application's entry: `start` runs the start-up and the event loop
// and returns the exit code (0 when the GUI refuses to run, -1 on a start-up
// failure, otherwise the event loop's result); `taveloMain` is `main` around
// it (the log's and the translator's end, one more turn of the run loop
// after a failure).
#pragma once

class QString;

int start(int argc, char** argv);
// The window's QML types ("Pvpn" 1.0) and its compiled-in files
// ("qrc:///main.qml"), for a program that loads the window as the start-up
// does (the window's tests).
void registerTaveloQmlTypes();
// Keeps the QML engine's JavaScript interpreted: its compiler would put code
// into anonymous executable memory, which no signature covers, and the
// engine and the helper drop a client that maps such code. Called before the
// first QML engine is made.
void keepQmlCodeInterpreted();
// The window's type face, on the application object (step 22 of the start-up):
// the faces in `fontsFolder` (the bundle's, TaveloFont::bundleFolder()) are
// registered and their family becomes the application's, for the window, its
// dialogs and the status item's menu alike.
void setTaveloFont(const QString& fontsFolder);
int taveloMain(int argc, char** argv);
