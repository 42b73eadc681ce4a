import QtQuick 2.12
import QtQuick.Controls 2.12

// A push button of the window's style; its text is also its accessible name.
Button {
    id: button
    Accessible.name: text
    font.pixelSize: 13
}
