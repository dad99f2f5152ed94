import QtQuick
import QtQuick.Templates as T
import Tavi.Theme
import Tavi.Widgets

// A quieter filled button: the accent tint with accent text.
T.AbstractButton {
    id: root

    implicitWidth: label.implicitWidth + 36
    implicitHeight: 40
    hoverEnabled: true
    opacity: enabled ? 1 : 0.5
    Accessible.role: Accessible.Button
    // A screen reader's "press" must act like a click.
    Accessible.onPressAction: if (enabled) clicked()
    Accessible.name: text

    background: Rectangle {
        radius: 20
        color: Theme.accentSoft
        border.width: root.visualFocus ? 1.5 : 0
        border.color: Theme.accent
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.accent
            opacity: root.down ? 0.16 : root.hovered ? 0.08 : 0
        }
    }
    contentItem: Text {
        id: label
        text: root.text
        color: Theme.accent
        font.family: Theme.sansFamily
        font.pixelSize: 14.5 * Theme.textScale
        font.weight: 600
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
