import QtQuick 2.12
import QtQuick.Controls 2.12
import "../theme"

// The frame of every box the window opens: centred on the window, as wide
// as fits up to the theme's width, on a dimmed window, in the window's look.
// A box taller than the window scrolls inside.
Popup {
    id: popup
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 2 * Theme.spacingL, Theme.popupMaxWidth) : Theme.popupMaxWidth
    // Never taller than the window leaves room for.
    readonly property real maximumHeight: parent ? parent.height - 2 * Theme.spacingL : 400
    modal: true
    // Open, it takes the keyboard: Tab goes through its controls only.
    focus: true
    closePolicy: Popup.NoAutoClose
    padding: 20
    font.pixelSize: Theme.bodySize

    background: Rectangle {
        color: Theme.surface
        radius: Theme.radiusL
        border.width: 1
        border.color: Theme.divider
    }
    Overlay.modal: Rectangle { color: Theme.scrim }
    Overlay.modeless: Rectangle { color: "transparent" }
}
