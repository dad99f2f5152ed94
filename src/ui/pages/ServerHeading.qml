import QtQuick
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets
import Tavi.Controllers
import Tavi.Pages

// A server's heading on the tools page: its name and how it is reached, its state (starting, connected with
// N tools, failed with the reason, disabled) and "重新连接"; the built-in tools' heading has no button.
Item {
    id: root

    required property string server
    required property string name
    required property string title
    required property string detail
    required property int state
    signal reconnectRequested(string server)

    readonly property bool builtin: state === ToolRowsModel.Builtin
    readonly property color tone: state === ToolRowsModel.Failed ? Theme.danger
                                  : state === ToolRowsModel.Connected ? Theme.accent : Theme.inkSoft

    implicitHeight: layout.implicitHeight

    RowLayout {
        id: layout
        width: parent.width
        spacing: 10
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            TaviText {
                Layout.fillWidth: true
                text: root.name
                size: 15
                weight: 600
                lineHeightFactor: 1.4
                wrapMode: Text.WrapAnywhere
                Accessible.role: Accessible.Heading
            }
            TaviText {
                Layout.fillWidth: true
                visible: root.title !== ""
                text: root.title
                mono: true
                color: Theme.inkFaint
                size: 12
                lineHeightFactor: 1.4
                elide: Text.ElideMiddle
                wrapMode: Text.NoWrap
                maximumLineCount: 1
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Spinner {
                    visible: root.state === ToolRowsModel.Starting
                    implicitWidth: 12
                    implicitHeight: 12
                    color: root.tone
                }
                TaviText {
                    objectName: "serverState"
                    Layout.fillWidth: true
                    text: root.detail
                    color: root.tone
                    size: 13
                    lineHeightFactor: 1.5
                    Accessible.name: root.name + "：" + root.detail
                }
            }
        }
        TextButton {
            objectName: "reconnect"
            visible: !root.builtin && root.state !== ToolRowsModel.Disabled
            enabled: root.state !== ToolRowsModel.Starting
            Accessible.name: "重新连接 " + root.name
            Accessible.description: enabled ? "" : "正在连接，稍等"
            text: "重新连接"
            onClicked: root.reconnectRequested(root.server)
        }
    }
}
