pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Qt.labs.qmlmodels
import Tavi.Theme
import Tavi.Widgets
import Tavi.Controllers
import Tavi.Pages

// The tools the companion may use: each MCP server of mcp.json with its state and its tools, then the
// built-in tools; each tool with its policy. "重新读取" reads mcp.json again; a server can be reconnected.
Item {
    id: page

    readonly property bool wide: width >= 720
    readonly property real columnWidth: Math.min(760, width - 2 * (wide ? 32 : 14))
    readonly property alias toast: notice

    // A view emits; the page's owner (here the page itself, for its one controller) acts.
    signal policyChosen(string tool, int policy)
    signal reconnectRequested(string server)
    onPolicyChosen: (tool, policy) => ToolsProvider.setPolicy(tool, policy)
    onReconnectRequested: (server) => ToolsProvider.reconnect(server)

    Rectangle {
        anchors.fill: parent
        color: Theme.page
    }

    PageBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        sideInset: page.wide ? 24 : 14
        title: "工具"
        IconButton {
            objectName: "addMcpServer"
            iconName: "plus"
            tip: "添加服务器"
            onClicked: addDialog.open()
        }
        IconButton {
            objectName: "reloadMcp"
            iconName: "refresh"
            tip: "重新读取 mcp.json"
            onClicked: ToolsProvider.reload()
        }
    }

    Flickable {
        id: list
        objectName: "toolList"
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        ColumnLayout {
            id: column
            width: page.columnWidth
            x: (page.width - width) / 2
            y: 4
            spacing: 8

            PathCard {
                Layout.fillWidth: true
                path: ToolsProvider.configFile
                label: "MCP 服务器写在这个文件里"
                onCopied: if (page.visible) notice.show("路径已复制")
            }
            TaviText {
                objectName: "mcpConfigProblem"
                Layout.fillWidth: true
                visible: ToolsProvider.configProblem !== ""
                text: ToolsProvider.configProblem
                color: Theme.danger
                size: 13.5
                lineHeightFactor: 1.5
                Accessible.role: Accessible.AlertMessage
            }
            TaviText {
                Layout.fillWidth: true
                visible: ToolsProvider.serverCount === 0 && ToolsProvider.configProblem === ""
                text: "还没有 MCP 服务器。点右上角的“+”贴上服务器说明里的配置，或者直接编辑上面这个文件，再点“重新读取”。"
                color: Theme.inkSoft
                size: 13.5
                lineHeightFactor: 1.6
            }

            Repeater {
                model: ToolsProvider.rows
                delegate: DelegateChooser {
                    role: "kind"
                    DelegateChoice {
                        roleValue: ToolRowsModel.ServerRow
                        ServerHeading {
                            Layout.fillWidth: true
                            Layout.topMargin: 14
                            onReconnectRequested: (server) => page.reconnectRequested(server)
                        }
                    }
                    DelegateChoice {
                        roleValue: ToolRowsModel.ToolRow
                        ToolEntry {
                            Layout.fillWidth: true
                            onPolicyChosen: (tool, policy) => page.policyChosen(tool, policy)
                        }
                    }
                }
            }
        }
    }

    AddServerDialog {
        id: addDialog
        parent: T.Overlay.overlay
        onSubmitted: (text) => {
            const why = ToolsProvider.addServers(text);
            if (why !== "")
                addDialog.showProblem(text, why);
            else if (page.visible)
                notice.show("已添加，正在连接");
        }
    }

    Toast {
        id: notice
        timeout: 2000
        anchors.bottomMargin: 32
    }
}
