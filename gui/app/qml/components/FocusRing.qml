import QtQuick 2.12
import "../theme"

// The ring round the control that has the keyboard's focus, a little
// outside the control's edge: light on the window's dark grounds, dark on
// a coloured card (`onColour`), so it stands out from what lies around it.
// `shown` is the control's keyboard focus (a control's visualFocus, or the
// active focus of an item only the keyboard focuses). A control the focus
// reaches in a scrolling view is scrolled into sight with its ring.
Rectangle {
    id: ring
    objectName: "focusRing"
    property bool shown: false
    property bool onColour: false
    property real gap: 2
    property real controlRadius: 0

    visible: shown
    anchors.fill: parent
    anchors.margins: -(gap + border.width)
    radius: controlRadius > 0 ? controlRadius + gap + border.width : 0
    color: "transparent"
    border.width: 2
    border.color: onColour ? Theme.textOnAccent : Theme.focusRing
    z: 10

    onShownChanged: if (shown) Qt.callLater(ring.bringIntoView)
    function bringIntoView() {
        var view = ring.parent
        while (view && !(view.contentItem !== undefined && view.contentY !== undefined && view.flickableDirection !== undefined))
            view = view.parent
        if (!view || !ring.visible)
            return
        var place = ring.mapToItem(view.contentItem, 0, 0)
        var margin = 4
        var lowest = view.originY - view.topMargin
        var highest = Math.max(lowest, view.originY + view.contentHeight + view.bottomMargin - view.height)
        var wanted = view.contentY
        if (place.y - margin < view.contentY)
            wanted = place.y - margin
        else if (place.y + ring.height + margin > view.contentY + view.height)
            wanted = place.y + ring.height + margin - view.height
        view.contentY = Math.max(lowest, Math.min(highest, wanted))
    }
}
