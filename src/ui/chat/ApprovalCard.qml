import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets

// A tool call waiting for the user's yes, inside the reply that made it: which server and tool, the
// arguments as formatted JSON, and the three answers. The run waits meanwhile; the stop button still works.
Rectangle {
    id: root

    property string server: ""
    property string tool: ""
    property string arguments: ""

    // 0: allow once, 1: allow always, 2: refuse (ApprovalPrompt.Answer)
    signal answered(int answer)

    implicitHeight: column.implicitHeight + 32
    radius: 16
    color: Theme.card
    border.width: 1.5
    border.color: Theme.accent
    Accessible.role: Accessible.Grouping
    Accessible.name: "需要你同意：" + root.server + " 的工具 " + root.tool

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TaviIcon {
                implicitWidth: 18
                implicitHeight: 18
                name: "key"
                color: Theme.accent
            }
            TaviText {
                Layout.fillWidth: true
                text: "需要你同意"
                size: 14.5
                weight: 600
                lineHeightFactor: 1.4
                Accessible.role: Accessible.Heading
            }
        }
        TaviText {
            objectName: "approvalWhat"
            Layout.fillWidth: true
            text: root.server + " 想运行工具 " + root.tool
            color: Theme.inkSoft
            size: 13.5
            lineHeightFactor: 1.5
            wrapMode: Text.WrapAnywhere
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: Math.min(argsText.implicitHeight + 20, 220)
            radius: 10
            color: Theme.page
            border.width: 1
            border.color: Theme.hairline
            clip: true
            Flickable {
                anchors.fill: parent
                anchors.margins: 10
                contentWidth: width
                contentHeight: argsText.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                TextEdit {
                    id: argsText
                    objectName: "approvalArguments"
                    width: parent.width
                    text: root.arguments
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.WrapAnywhere
                    color: Theme.ink
                    selectionColor: Theme.accentSoft
                    selectedTextColor: Theme.ink
                    font.family: Theme.monoFamily
                    font.pixelSize: 12.5 * Theme.textScale
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "参数：" + root.arguments
                }
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            FilledButton {
                objectName: "allowOnce"
                text: "允许一次"
                onClicked: root.answered(0)
            }
            TonalButton {
                objectName: "allowAlways"
                text: "总是允许"
                onClicked: root.answered(1)
            }
            TextButton {
                objectName: "refuse"
                text: "拒绝"
                implicitHeight: 40
                tint: Theme.danger
                onClicked: root.answered(2)
            }
        }
    }
}
