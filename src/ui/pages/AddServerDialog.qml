import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets

// Adding MCP servers by pasting their configuration from a README: the text goes to mcp.json as is. When it
// cannot be added the dialog stays open with the text and says why.
FormDialog {
    id: root

    readonly property alias editor: area
    property string problem: ""
    // The page adds the text and answers with "" (added) or the reason it was not.
    signal submitted(string text)

    function showProblem(text, why) {
        area.text = text;
        problem = why;
        // Called from the closing dialog's own accept: opened again once that has finished.
        Qt.callLater(open);
    }

    title: "添加 MCP 服务器"
    confirmText: "添加"
    preferredWidth: 600
    onOpened: area.forceActiveFocus()
    onAccepted: {
        const text = area.text;
        problem = "";
        area.clear();
        root.submitted(text);
    }
    onRejected: {
        area.clear();
        problem = "";
    }

    TaviText {
        Layout.fillWidth: true
        text: "把服务器说明里的配置贴在这里，比如 {\"mcpServers\": {\"files\": {\"command\": \"npx\", \"args\": […]}}}。"
        color: Theme.inkSoft
        size: 13
        lineHeightFactor: 1.5
    }
    ScrollView {
        id: scroller
        Layout.fillWidth: true
        Layout.preferredHeight: 220
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        background: Rectangle {
            radius: 12
            color: Theme.page
            border.width: area.activeFocus ? 1.5 : 1
            border.color: area.activeFocus ? Theme.brand : Theme.outline
        }
        TextArea {
            id: area
            objectName: "serverConfig"
            width: scroller.availableWidth
            wrapMode: TextEdit.WrapAnywhere
            verticalAlignment: TextEdit.AlignTop
            color: Theme.ink
            selectionColor: Theme.accentSoft
            selectedTextColor: Theme.ink
            selectByMouse: true
            font.family: Theme.monoFamily
            font.pixelSize: 13 * Theme.textScale
            padding: 12
            background: null
            Accessible.name: "服务器配置"
        }
    }
    TaviText {
        objectName: "addServerProblem"
        Layout.fillWidth: true
        visible: root.problem !== ""
        text: root.problem
        color: Theme.danger
        size: 13
        lineHeightFactor: 1.5
        Accessible.role: Accessible.AlertMessage
    }
}
