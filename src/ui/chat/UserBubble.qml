import QtQuick
import Tavi.Theme
import Tavi.Widgets

// What the user sent: right-aligned, at most 78 % of the column, images first, then the text as typed.
Item {
    id: root

    property string text: ""
    property var images: []
    property real columnWidth: 600
    signal imageTapped(string base64)

    implicitWidth: columnWidth
    implicitHeight: bubble.height

    Rectangle {
        id: bubble
        anchors.right: parent.right
        width: Math.min(root.columnWidth * 0.78, content.implicitWidth + 28)
        height: content.implicitHeight + 20
        radius: 16
        color: Theme.accentSoft

        Column {
            id: content
            x: 14
            y: 10
            width: parent.width - 28
            spacing: 8

            Repeater {
                model: root.images
                B64Image {
                    required property var modelData
                    anchors.right: parent.right
                    width: Math.min(implicitWidth, root.columnWidth * 0.78 - 28)
                    height: implicitWidth > 0 ? Math.min(340, implicitHeight * width / implicitWidth) : implicitHeight
                    base64: modelData.base64Data
                    Accessible.role: Accessible.Button
                    Accessible.name: "看大图"
                    TapHandler { onTapped: root.imageTapped(modelData.base64Data) }
                }
            }
            TaviText {
                visible: root.text !== ""
                anchors.right: parent.right
                width: Math.min(implicitWidth, root.columnWidth * 0.78 - 28)
                text: root.text
                size: 15
                lineHeightFactor: 1.6
            }
        }
    }
}
