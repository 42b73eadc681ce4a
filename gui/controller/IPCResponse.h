// IPCResponse: the outcome of one JSON request to the engine, shared between
// the GUI thread that made the request and the sending thread that carries
// it. The sending thread writes the fields and then emits received; the GUI
// thread reads them only in the queued slot, so no lock guards them.
#pragma once

#include <QExplicitlySharedDataPointer>
#include <QMetaType>
#include <QObject>
#include <QSharedData>
#include <QVariant>

class IPCResponse : public QObject, public QSharedData {
    Q_OBJECT
public:
    // The SDK's return and error codes when no reply came at all.
    static constexpr int kNoReply = 1000000;

    IPCResponse() = default;

    // The parsed reply bytes, when the reply carried any.
    QVariant data;
    // The SDK's IpcErrorCode, or kNoReply without a reply object.
    int errorCode = 0;
    // The engine's integer answer, or kNoReply when none arrived.
    int returnCode = 0;

signals:
    void received(QExplicitlySharedDataPointer<IPCResponse> response);
};

using IPCResponsePtr = QExplicitlySharedDataPointer<IPCResponse>;
Q_DECLARE_METATYPE(QExplicitlySharedDataPointer<IPCResponse>)

// Registers the handle under "QExplicitlySharedDataPointer<IPCResponse>", so
// it travels through queued connections. Any number of calls.
void registerIpcResponseMetaType();
