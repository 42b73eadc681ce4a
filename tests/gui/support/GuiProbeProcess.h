// What every GUI probe program shares: the process composed as Tavelo
// composes it around its window (customization, read-only settings, the log,
// the English translator, the SDK initialized against the engine), the JSON
// event lines it prints, and the command pipe a test drives it through.
// These are test programs; nothing here is shipped.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <string>

class QJsonObject;
class QSocketNotifier;

namespace guiprobe {

// One event as a compact JSON line on standard output, flushed at once: the
// test reads the output while the probe runs.
void print(const QJsonObject& event);

// The start of Tavelo's start-up before its application object exists:
// customization, read-only settings with the machine identifier and the log.
// False when the customization cannot be read.
bool prepareProcess();

// After the application object: English texts from the string resources, and
// a program that keeps running while no window is shown.
void installEnglishTranslator();

// Initializes the SDK against the engine, naming the backend that
// OMTEST_BACKEND_URL and OMTEST_BACKEND_CA_FILE give (both optional).
bool initializeSdk();

// Reads commands, one a line, from a named pipe the test writes, on the GUI
// thread as they arrive.
class CommandPipe : public QObject {
public:
    using Handler = std::function<void(const QString& line)>;
    CommandPipe(const char* path, Handler handler);
    ~CommandPipe() override;
    bool opened() const { return m_fd >= 0; }

private:
    void readable();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::string m_pending;
    Handler m_handler;
};

} // namespace guiprobe
