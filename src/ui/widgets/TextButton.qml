import QtQuick
import QtQuick.Templates as T
import Tavi.Theme

// A flat button that is just its text; screen readers get the text as its name.
T.AbstractButton {
    id: root

    property color tint: Theme.accent

    implicitWidth: label.implicitWidth + 24
    implicitHeight: 36
    hoverEnabled: true
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.Button
    // A screen reader's "press" must act like a click.
    Accessible.onPressAction: if (enabled) clicked()
    Accessible.name: text

    background: Rectangle {
        radius: 10
        color: root.hovered || root.visualFocus ? Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.1) : "transparent"
    }
    contentItem: Text {
        id: label
        text: root.text
        color: root.tint
        font.family: Theme.sansFamily
        font.pixelSize: 14.5 * Theme.textScale
        font.weight: 600
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
