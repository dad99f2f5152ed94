import QtQuick
import Tavi.Theme
import Tavi.Widgets

// In the composer, above the field: the image that goes with the next message, or a spinner while one is
// being picked, and the button that drops the image.
Row {
    id: root

    // {base64Data, mimeType}, or null.
    property var image: null
    property bool picking: false
    signal removed()

    spacing: 4

    Rectangle {
        width: 60
        height: 60
        radius: 10
        color: Theme.hairline
        clip: true
        Spinner {
            anchors.centerIn: parent
            visible: root.picking
            width: 20
            height: 20
        }
        B64Image {
            anchors.fill: parent
            visible: !root.picking && root.image !== null
            base64: visible ? root.image.base64Data : ""
            cover: true
        }
    }
    IconButton {
        visible: root.image !== null
        width: 26
        height: 26
        iconSize: 14
        iconName: "close"
        tip: "去掉这张图"
        onClicked: root.removed()
    }
}
