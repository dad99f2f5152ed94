import QtQuick
import Tavi.Theme

// Two soft layers under a rounded face: a light-palette shadow without a graphics-effects module.
Item {
    id: root

    required property Item target
    property real radius: target.radius !== undefined ? target.radius : 16
    property real strength: 1

    x: target.x
    y: target.y
    width: target.width
    height: target.height

    Rectangle {
        anchors.fill: parent
        anchors.margins: -1
        anchors.topMargin: 1
        anchors.bottomMargin: -3
        radius: root.radius + 1
        color: Qt.rgba(0.2, 0.17, 0.1, 0.05 * root.strength)
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: -3
        anchors.topMargin: 2
        anchors.bottomMargin: -8
        radius: root.radius + 3
        color: Qt.rgba(0.2, 0.17, 0.1, 0.035 * root.strength)
    }
}
