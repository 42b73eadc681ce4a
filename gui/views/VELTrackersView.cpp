#include "gui/views/VELTrackersView.h"

#include <QtQml>

VELTrackersView::VELTrackersView(QQuickItem* parent) : QQuickItem(parent) {}

void registerTrackersViewQmlType()
{
    qmlRegisterType<VELTrackersView>("Pvpn", 1, 0, "VELTrackersView");
}
