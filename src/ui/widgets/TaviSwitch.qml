import QtQuick
import QtQuick.Controls.Basic
import Tavi.Theme

// The on/off switch of the settings cards: a pill in the brand colour when on. Screen readers meet it as a
// check box named by its text.
Switch {
    id: control

    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked
    padding: 0
    opacity: enabled ? 1 : 0.45

    indicator: Rectangle {
        x: 0
        y: 0
        implicitWidth: 46
        implicitHeight: 28
        radius: height / 2
        color: control.checked ? Theme.brand : Theme.hairline
        border.width: control.checked ? 0 : 1
        border.color: Theme.outline
        Behavior on color { ColorAnimation { duration: Theme.fast } }
        Rectangle {
            width: 22
            height: 22
            radius: 11
            anchors.verticalCenter: parent.verticalCenter
            x: control.checked ? parent.width - width - 3 : 3
            color: control.checked ? Theme.onBrand : Theme.card
            border.width: control.checked ? 0 : 1
            border.color: Theme.outline
            Behavior on x { NumberAnimation { duration: Theme.fast; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut } }
        }
    }
    contentItem: Item {}
}
