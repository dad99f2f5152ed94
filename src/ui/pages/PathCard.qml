import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets
import Tavi.Pages

// A file-system path under its label, in the accent colours; a tap copies the path to the clipboard.
AbstractButton {
    id: root

    property string path: ""
    property string label: ""
    signal copied()

    implicitHeight: row.implicitHeight + 28
    hoverEnabled: true
    Accessible.role: Accessible.Button
    // A screen reader's "press" must act like a click.
    Accessible.onPressAction: if (enabled) clicked()
    Accessible.name: label
    Accessible.description: path
    ToolTip.visible: hovered
    ToolTip.delay: 500
    ToolTip.text: "复制路径"

    onClicked: {
        Clipboard.setText(path);
        if (root.visible)
            root.copied();
    }

    background: Rectangle {
        radius: 14
        color: Theme.accentSoft
        border.width: root.visualFocus ? 1.5 : 0
        border.color: Theme.accent
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.accent
            opacity: root.down ? 0.14 : root.hovered ? 0.06 : 0
        }
    }
    contentItem: Item {
        implicitHeight: row.implicitHeight
        RowLayout {
            id: row
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            spacing: 12
            TaviIcon {
                Layout.alignment: Qt.AlignVCenter
                implicitWidth: 22
                implicitHeight: 22
                name: "folder"
                color: Theme.accent
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                TaviText {
                    Layout.fillWidth: true
                    text: root.label
                    color: Theme.accent
                    size: 12.5
                    weight: 600
                    lineHeightFactor: 1.3
                }
                TaviText {
                    Layout.fillWidth: true
                    text: root.path
                    mono: true
                    size: 12.5
                    lineHeightFactor: 1.45
                    wrapMode: Text.WrapAnywhere
                }
            }
            TaviIcon {
                Layout.alignment: Qt.AlignVCenter
                implicitWidth: 18
                implicitHeight: 18
                name: "copy"
                color: Theme.accent
            }
        }
    }
}
