import QtQuick 2.12
import "../theme"

// A country's flag in its own proportions, inside a 4:3 box: a square flag
// stays square, a disc stays round. A thin edge keeps a white flag apart
// from a light ground.
Item {
    id: flag
    property alias source: picture.source
    property alias pictureName: picture.objectName

    implicitWidth: Theme.flagWidth
    implicitHeight: Theme.flagHeight

    Image {
        id: picture
        anchors.fill: parent
        fillMode: Image.PreserveAspectFit
        sourceSize: Qt.size(flag.width * 2, flag.height * 2)
        smooth: true
        mipmap: true
    }
    Rectangle {
        anchors.centerIn: parent
        width: picture.paintedWidth
        height: picture.paintedHeight
        visible: picture.status === Image.Ready
        color: "transparent"
        radius: 2
        border.width: 1
        border.color: "#33ffffff"
    }
}
