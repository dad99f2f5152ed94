import QtQuick
import QtQuick.Templates as T
import Tavi.Theme
import Tavi.Widgets

// A round icon button with a tooltip; screen readers get the tooltip as its name.
T.AbstractButton {
    id: root

    property string iconName: ""
    property color tint: Theme.inkSoft
    property string tip: ""
    property real iconSize: 20

    implicitWidth: 36
    implicitHeight: 36
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    opacity: enabled ? 1 : 0.4
    Accessible.role: Accessible.Button
    // A screen reader's "press" must act like a click.
    Accessible.onPressAction: if (enabled) clicked()
    Accessible.name: tip

    // Through the template: the style's ToolTip type is then read when a tip first shows, not with the button.
    T.ToolTip.visible: tip !== "" && hovered
    T.ToolTip.delay: 500
    T.ToolTip.text: tip

    background: Rectangle {
        radius: width / 2
        color: root.hovered || root.visualFocus ? Theme.hairline : "transparent"
        Behavior on color { ColorAnimation { duration: Theme.fast } }
    }
    contentItem: Item {
        TaviIcon {
            anchors.centerIn: parent
            width: root.iconSize
            height: root.iconSize
            name: root.iconName
            color: root.tint
        }
    }
}
