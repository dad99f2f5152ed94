import QtQuick
import QtQuick.Templates as T
import Tavi.Theme
import Tavi.Widgets

// One destination: its icon in a pill filled only when selected, and the label below it in the bottom bar.
// Screen readers get a button named by the label, with its selected state, in both layouts.
T.AbstractButton {
    id: root

    required property string label
    required property string iconName
    property bool selected: false
    property bool showLabel: true

    implicitWidth: 64
    implicitHeight: showLabel ? 58 : 48
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    // A screen reader's "press" must act like a click.
    Accessible.onPressAction: if (enabled) clicked()
    Accessible.name: label
    Accessible.selectable: true
    Accessible.selected: selected
    Accessible.checkable: true
    Accessible.checked: selected

    readonly property color tone: selected ? Theme.accent : Theme.inkFaint

    background: Item {}
    contentItem: Item {
        Rectangle {
            id: pill
            anchors.horizontalCenter: parent.horizontalCenter
            y: root.showLabel ? 4 : (parent.height - height) / 2
            width: 56
            height: 32
            radius: 16
            color: root.selected ? Theme.accentSoft : "transparent"
            border.width: root.visualFocus ? 1.5 : 0
            border.color: Theme.accent
            Behavior on color { ColorAnimation { duration: Theme.fold; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut } }
            TaviIcon {
                anchors.centerIn: parent
                width: 22
                height: 22
                name: root.iconName
                filled: root.selected
                color: root.tone
            }
        }
        // Only in the bottom bar. A Text that is not shown still loads its font, and the rail shows icons alone.
        Loader {
            active: root.showLabel
            visible: active
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: pill.bottom
            anchors.topMargin: 3
            sourceComponent: Text {
                text: root.label
                color: root.tone
                font.family: Theme.sansFamily
                font.pixelSize: 12 * Theme.textScale
                font.weight: root.selected ? 650 : 450
            }
        }
    }
}
