import QtQuick 2.12
import "../theme"

// A first-use hint of the main screen: a card whose point shows the control
// it explains (above or below it), with the hint's text and the button
// that closes it for good. The main screen makes room for it, so it covers
// nothing.
Item {
    id: hint
    property alias text: label.text
    property bool pointsUp: true
    // Where along the card its point is.
    property real pointerX: width - 60
    signal closeClicked()

    implicitHeight: card.implicitHeight + pointer.height / 2
    Accessible.role: Accessible.Dialog
    Accessible.name: label.text

    // The point: a small square turned on its corner, half under the card.
    Rectangle {
        id: pointer
        width: 14
        height: 14
        rotation: 45
        color: Theme.link
        x: hint.pointerX - width / 2
        y: hint.pointsUp ? 0 : parent.height - height
    }
    Rectangle {
        id: card
        anchors.left: parent.left
        anchors.right: parent.right
        y: hint.pointsUp ? pointer.height / 2 : 0
        implicitHeight: Math.max(label.height, closeButton.height) + 2 * Theme.spacingM
        height: implicitHeight
        radius: Theme.radiusM
        color: Theme.link
        Text {
            id: label
            objectName: "tutorialText"
            anchors.left: parent.left
            anchors.leftMargin: Theme.spacingL
            anchors.right: closeButton.left
            anchors.rightMargin: Theme.spacingS
            anchors.verticalCenter: parent.verticalCenter
            color: Theme.textOnAccent
            font.pixelSize: Theme.bodySize
            font.bold: true
            wrapMode: Text.WordWrap
        }
        AppButton {
            id: closeButton
            objectName: "tutorialCloseButton"
            anchors.right: parent.right
            anchors.rightMargin: Theme.spacingXS
            anchors.verticalCenter: parent.verticalCenter
            kind: "quiet"
            onColour: true
            text: qsTr("tutorial_got_it")
            contentItem: Text {
                text: closeButton.text
                color: Theme.textOnAccent
                font.pixelSize: Theme.bodySize
                font.bold: true
                font.underline: true
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
            background: Item {}
            onClicked: hint.closeClicked()
        }
    }
}
