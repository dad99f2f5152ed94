import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets
import Tavi.Pages

// One skill in the list: its name above its description, and a chevron; a button named by the skill.
AbstractButton {
    id: root

    property string name: ""
    property string description: ""

    implicitHeight: column.implicitHeight + 32
    hoverEnabled: true
    Accessible.role: Accessible.Button
    // A screen reader's "press" must act like a click.
    Accessible.onPressAction: if (enabled) clicked()
    Accessible.name: name
    Accessible.description: description

    background: Item {
        Shadow {
            target: face
            visible: Theme.hasShadows
        }
        Rectangle {
            id: face
            anchors.fill: parent
            radius: 16
            color: root.hovered || root.visualFocus ? Qt.tint(Theme.card, Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.03)) : Theme.card
            border.width: root.visualFocus ? 1.5 : 1
            border.color: root.visualFocus ? Theme.accent : Theme.hairline
        }
    }
    contentItem: Item {
        implicitHeight: column.implicitHeight
        ColumnLayout {
            id: column
            anchors.left: parent.left
            anchors.right: chevron.left
            anchors.leftMargin: 18
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            TaviText {
                Layout.fillWidth: true
                text: root.name
                mono: true
                size: 14
                weight: 600
                lineHeightFactor: 1.4
                wrapMode: Text.WrapAnywhere
            }
            TaviText {
                Layout.fillWidth: true
                visible: root.description !== ""
                text: root.description
                color: Theme.inkSoft
                size: 13
                lineHeightFactor: 1.6
            }
        }
        TaviIcon {
            id: chevron
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            height: 18
            name: "chevron"
            color: Theme.inkFaint
        }
    }
}
