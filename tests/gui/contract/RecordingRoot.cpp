/*
 * Builds a QML window from recordingRootQml(), logs what it reports through functionCalled, and
 * lets a test fire the window's own signals at whatever listens. Calls flow through record() into
 * a list guarded by a mutex, which the query methods read as copies.
 */
#include "tests/gui/contract/RecordingRoot.h"

#include "tests/gui/contract/WindowContract.h"

#include <QJSValue>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QThread>

namespace windowcontract {

RecordingRoot::RecordingRoot() : m_engine(std::make_unique<QQmlEngine>())
{
    QQmlComponent component(m_engine.get());
    component.setData(recordingRootQml().toUtf8(), QUrl(QStringLiteral("qrc:/recording-root.qml")));
    QObject* made = component.create();
    m_window = qobject_cast<QQuickWindow*>(made);
    // Null when creation failed and also when the root object is not a window; raise() then
    // returns false.
    if (!m_window) {
        m_errors = component.errorString();
        delete made;
        return;
    }
    // Direct: the call is recorded on the thread that made it.
    connect(m_window, SIGNAL(functionCalled(QString, QVariant)), this, SLOT(record(QString, QVariant)),
            Qt::DirectConnection);
}

RecordingRoot::~RecordingRoot()
{
    // Runs before the members are destroyed, so the window goes while its QML engine still exists.
    delete m_window;
}

void RecordingRoot::record(const QString& name, const QVariant& arguments)
{
    // A JavaScript array can arrive wrapped in a QJSValue, which toList() would not unpack.
    const QVariant list =
        arguments.userType() == qMetaTypeId<QJSValue>() ? arguments.value<QJSValue>().toVariant() : arguments;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back({name, list.toList(), QThread::currentThread()});
}

std::vector<Call> RecordingRoot::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<Call> RecordingRoot::callsOf(const QString& name) const
{
    std::vector<Call> found;
    // calls() takes the non-recursive mutex itself, so holding it here would deadlock.
    for (const Call& call : calls())
        if (call.name == name)
            found.push_back(call);
    return found;
}

QVariantList RecordingRoot::firstArguments(const QString& name) const
{
    QVariantList values;
    // An invalid QVariant stands in for a call without arguments, keeping positions aligned: f(7),
    // f() gives two entries.
    for (const Call& call : callsOf(name))
        values << (call.arguments.isEmpty() ? QVariant() : call.arguments.first());
    return values;
}

void RecordingRoot::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

bool RecordingRoot::raise(const char* signature, const QVariantList& arguments)
{
    if (!m_window)
        return false;
    const QMetaObject* meta = m_window->metaObject();
    const int index = meta->indexOfSignal(QMetaObject::normalizedSignature(signature).constData());
    if (index < 0)
        return false;
    const QMetaMethod method = meta->method(index);
    QVariantList values = arguments;
    QGenericArgument a[4];
    for (int i = 0; i < values.size() && i < 4; ++i) {
        const int type = method.parameterType(i);
        if (type != QMetaType::QVariant)
            values[i].convert(type);
        // A QVariant parameter needs the address of the variant itself, other types that of the
        // value inside.
        a[i] = type == QMetaType::QVariant ? QGenericArgument("QVariant", &values[i])
                                           : QGenericArgument(QMetaType::typeName(type), values[i].constData());
    }
    return method.invoke(m_window, Qt::DirectConnection, a[0], a[1], a[2], a[3]);
}

} // namespace windowcontract
