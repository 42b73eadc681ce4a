import QtQuick 2.12
import "../theme"

// The line between two rows of a card.
Rectangle {
    property real inset: Theme.spacingL
    x: inset
    width: parent ? parent.width - inset : 0
    height: 1
    color: Theme.divider
}
