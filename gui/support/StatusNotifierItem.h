// The status item as org.kde.StatusNotifierItem: the object a desktop's
// panel reads the item's picture, title and menu from (the menu lies at
// kMenuPath), and calls when the item is clicked.
//
// Its tooltip names the application (its title) and says what the item
// shows (the owner's text, e.g. the connection's status).
//
// Clicks are reported on a later turn of the event loop, so the panel's call
// never waits for what a click does. The public slots and signals are the
// interface's methods and signals.
#pragma once

#include "gui/support/StatusItemTypes.h"

#include <QDBusObjectPath>
#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>

class StatusNotifierItem : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ noName)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ noName)
    Q_PROPERTY(StatusItemPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ noName)
    Q_PROPERTY(StatusItemPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ noName)
    Q_PROPERTY(StatusItemPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ noName)
    Q_PROPERTY(StatusItemToolTip ToolTip READ toolTip)

public:
    static constexpr const char* kPath = "/StatusNotifierItem";
    static constexpr const char* kMenuPath = "/MenuBar";

    explicit StatusNotifierItem(QObject* parent = nullptr);

    void setIcon(const QIcon& icon);
    void setToolTip(const QString& text);
    void setActivationHandler(std::function<void(QSystemTrayIcon::ActivationReason)> handler)
    {
        m_activated = std::move(handler);
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const;
    QString title() const;
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QDBusObjectPath menu() const { return QDBusObjectPath(QString::fromLatin1(kMenuPath)); }
    bool itemIsMenu() const { return false; }
    QString noName() const { return QString(); }
    StatusItemPixmaps iconPixmap() const { return m_pixmaps; }
    StatusItemPixmaps noPixmaps() const { return StatusItemPixmaps(); }
    StatusItemToolTip toolTip() const;

public slots:
    void ContextMenu(int x, int y);
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void Scroll(int delta, const QString& orientation);

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    void report(QSystemTrayIcon::ActivationReason reason);

    StatusItemPixmaps m_pixmaps;
    QString m_toolTip;
    std::function<void(QSystemTrayIcon::ActivationReason)> m_activated;
};
