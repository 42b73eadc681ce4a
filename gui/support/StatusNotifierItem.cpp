/*
 * Holds the picture and text that the panel reads as properties, and passes the panel's clicks to
 * the owner's activation handler through report(). The setters store the new value before they
 * emit the signal, since a panel answers the signal by reading the property again. Click positions
 * are ignored, and scrolling does nothing.
 */
#include "gui/support/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

StatusNotifierItem::StatusNotifierItem(QObject* parent) : QObject(parent) {}

void StatusNotifierItem::setIcon(const QIcon& icon)
{
    // Turned into pictures once; the panel reads them after NewIcon.
    m_pixmaps = statusItemPixmaps(icon);
    emit NewIcon();
}

void StatusNotifierItem::setToolTip(const QString& text)
{
    if (text == m_toolTip)
        return;
    m_toolTip = text;
    emit NewToolTip();
}

QString StatusNotifierItem::id() const
{
    return QCoreApplication::applicationName();
}

QString StatusNotifierItem::title() const
{
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? QCoreApplication::applicationName() : name;
}

StatusItemToolTip StatusNotifierItem::toolTip() const
{
    StatusItemToolTip tip;
    tip.title = title();
    tip.text = m_toolTip;
    return tip;
}

void StatusNotifierItem::report(QSystemTrayIcon::ActivationReason reason)
{
    // With this object as the context, a pending report is dropped when the item is destroyed. The
    // handler is read when the timer fires, so one replaced in the meantime is not called.
    QTimer::singleShot(0, this, [this, reason] {
        if (m_activated)
            m_activated(reason);
    });
}

void StatusNotifierItem::ContextMenu(int, int)
{
    report(QSystemTrayIcon::Context);
}

void StatusNotifierItem::Activate(int, int)
{
    report(QSystemTrayIcon::Trigger);
}

void StatusNotifierItem::SecondaryActivate(int, int)
{
    report(QSystemTrayIcon::MiddleClick);
}

void StatusNotifierItem::Scroll(int, const QString&) {}
