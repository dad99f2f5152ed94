import QtQuick
import Tavi.Theme
import Tavi.Widgets

// Says that the browser Tavi drives is open, with the button that closes it.
Rectangle {
    id: root

    signal closeRequested()

    implicitWidth: row.implicitWidth + 14
    implicitHeight: 32
    radius: height / 2
    color: Theme.accentSoft

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        x: 11
        spacing: 6
        TaviIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 15
            height: 15
            name: "globe"
            color: Theme.accent
        }
        TaviText {
            anchors.verticalCenter: parent.verticalCenter
            text: "浏览器开着"
            color: Theme.accent
            size: 13
            weight: 600
            lineHeightFactor: 1.2
            wrapMode: Text.NoWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 24
            implicitHeight: 24
            iconName: "close"
            iconSize: 14
            tint: Theme.accent
            tip: "关掉浏览器"
            onClicked: root.closeRequested()
        }
    }
}
