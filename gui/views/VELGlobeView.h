// The globe view's QML type. It has no scene yet: an empty item of the
// window's layout, registered as "VELGlobeView" in "Pvpn" 1.0.
#pragma once

#include <QQuickItem>

class VELGlobeView : public QQuickItem {
    Q_OBJECT
public:
    explicit VELGlobeView(QQuickItem* parent = nullptr);
};

void registerGlobeViewQmlType();
