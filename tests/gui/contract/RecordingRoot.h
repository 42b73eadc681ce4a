// A QML main window made from the window contract, loaded in this process:
// it declares every root property, signal and function, and records each
// function call (name, arguments, and the thread it ran on) for a test to
// read. Needs a QGuiApplication; lives on the GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <mutex>
#include <vector>

class QQmlEngine;
class QQuickWindow;
class QThread;

namespace windowcontract {

struct Call {
    QString name;
    QVariantList arguments;
    QThread* thread;
};

class RecordingRoot : public QObject {
    Q_OBJECT
public:
    RecordingRoot();
    ~RecordingRoot() override;

    // Null when the QML did not load (errors()).
    QQuickWindow* window() const { return m_window; }
    QString errors() const { return m_errors; }

    std::vector<Call> calls() const;
    std::vector<Call> callsOf(const QString& name) const;
    // The first argument of each call of `name`.
    QVariantList firstArguments(const QString& name) const;
    void clear();

    // A root signal raised as the window raises it ("startVpn(QString)").
    bool raise(const char* signature, const QVariantList& arguments = QVariantList());

private slots:
    void record(const QString& name, const QVariant& arguments);

private:
    std::unique_ptr<QQmlEngine> m_engine;
    QQuickWindow* m_window = nullptr;
    QString m_errors;
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

} // namespace windowcontract
