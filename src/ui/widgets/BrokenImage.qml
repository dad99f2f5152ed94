import QtQuick
import Tavi.Theme
import Tavi.Widgets

// The placeholder for an image that could not be shown.
Rectangle {
    implicitWidth: 72
    implicitHeight: 72
    radius: 8
    color: Theme.hairline
    Accessible.role: Accessible.Graphic
    Accessible.name: "图片坏了"

    TaviIcon {
        anchors.centerIn: parent
        width: 28
        height: 28
        name: "broken"
        color: Theme.inkFaint
    }
}
