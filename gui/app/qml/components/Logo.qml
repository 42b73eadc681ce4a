import QtQuick 2.12

// The product's logo: the picture the controller names (an operator's own
// from its customization, else the built-in "/images/logo.svg"), as tall as
// the item and as wide as its proportions make it; `name` is what a screen
// reader says.
Item {
    id: logo
    property string source: ""
    property string name: ""

    implicitHeight: 26
    implicitWidth: picture.implicitHeight > 0 ? height * picture.implicitWidth / picture.implicitHeight : height
    Accessible.role: Accessible.Graphic
    Accessible.name: name

    Image {
        id: picture
        objectName: logo.objectName !== "" ? logo.objectName + "Picture" : ""
        anchors.fill: parent
        source: logo.source !== "" ? logo.source : "/images/logo.svg"
        sourceSize.height: Math.max(1, Math.ceil(logo.height * 2))
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
    }
}
