#include "gui/views/VELGlobeView.h"

#include <QtQml>

VELGlobeView::VELGlobeView(QQuickItem* parent) : QQuickItem(parent) {}

void registerGlobeViewQmlType()
{
    qmlRegisterType<VELGlobeView>("Pvpn", 1, 0, "VELGlobeView");
}
