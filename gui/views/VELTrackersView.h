// The tracker-map view's QML type. It has no scene yet: an empty item of the
// window's layout, registered as "VELTrackersView" in "Pvpn" 1.0.
#pragma once

#include <QQuickItem>

class VELTrackersView : public QQuickItem {
    Q_OBJECT
public:
    explicit VELTrackersView(QQuickItem* parent = nullptr);
};

void registerTrackersViewQmlType();
