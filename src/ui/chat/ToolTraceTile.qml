import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets
import Tavi.Chat
import Tavi.Controllers

// One tool call: what the companion is doing in plain Chinese, whether it worked and how long it took; a
// finished call unfolds to its raw result. A screenshot the call returned is shown folded or not.
Column {
    id: root

    required property string name
    required property bool done
    required property bool ok
    required property string content
    required property var elapsedMs
    required property string imageBase64
    property bool expanded: false

    readonly property bool failed: done && !ok
    readonly property color tone: failed ? Theme.danger : Theme.muted
    readonly property string label: ChatText.toolLabel(name)
    // A browser call waiting for the browser it started (the first call of a browser's life).
    readonly property bool openingBrowser: !done && name.startsWith("browser_") && BrowserProvider.starting

    // As wide as the reply it is part of.
    width: parent ? parent.width : 0
    spacing: 6

    AbstractButton {
        id: header
        width: Math.min(root.width, headerRow.implicitWidth)
        height: headerRow.implicitHeight + 4
        enabled: root.done
        Accessible.role: Accessible.Button
        Accessible.onPressAction: if (enabled) clicked()
        Accessible.name: headerText.text
        Accessible.description: enabled ? (root.expanded ? "收起结果" : "展开结果") : "还在进行，完成后能看结果"
        onClicked: root.expanded = !root.expanded

        RowLayout {
            id: headerRow
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Spinner {
                visible: !root.done
                color: root.tone
                implicitWidth: 14
                implicitHeight: 14
            }
            TaviIcon {
                visible: root.done
                implicitWidth: 15
                implicitHeight: 15
                name: root.failed ? "error" : "check"
                color: root.tone
            }
            TaviIcon {
                implicitWidth: 15
                implicitHeight: 15
                name: ChatText.toolIcon(root.name)
                color: root.tone
            }
            TaviText {
                id: headerText
                text: root.done ? root.label : root.openingBrowser ? "正在打开浏览器…" : (root.name.indexOf("__") > 0 ? "正在用 " : "正在") + root.label
                color: root.tone
                size: 13
                lineHeightFactor: 1.3
                wrapMode: Text.NoWrap
            }
            TaviText {
                visible: root.elapsedMs !== undefined && root.elapsedMs !== null
                text: visible ? ChatText.formatDuration(root.elapsedMs) : ""
                color: root.tone
                mono: true
                size: 11.5
                lineHeightFactor: 1.3
                wrapMode: Text.NoWrap
            }
            TaviIcon {
                visible: root.done
                implicitWidth: 14
                implicitHeight: 14
                name: "chevron"
                color: root.tone
                rotation: root.expanded ? 90 : 0
                Behavior on rotation { NumberAnimation { duration: Theme.fold; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut } }
            }
        }
    }

    Item {
        id: body
        width: parent.width
        height: root.expanded && root.done ? frame.height : 0
        clip: true
        visible: height > 0
        Behavior on height { NumberAnimation { duration: Theme.fold; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut } }

        Rectangle {
            id: frame
            width: parent.width
            height: result.implicitHeight + 20
            radius: 10
            color: "transparent"
            border.width: 1
            border.color: Theme.hairline
            TaviText {
                id: result
                x: 10
                y: 10
                width: parent.width - 20
                text: body.visible || root.expanded ? (root.content !== "" ? root.content : "(没有返回内容)") : ""
                color: root.failed ? Theme.danger : Theme.inkSoft
                mono: true
                size: 12
                lineHeightFactor: 1.55
                wrapMode: Text.WrapAnywhere
            }
        }
    }

    B64Image {
        visible: root.ok && root.imageBase64 !== ""
        base64: visible ? root.imageBase64 : ""
        width: Math.min(root.width, 480)
        height: visible ? implicitHeight * width / Math.max(1, implicitWidth) : 0
        maxHeight: 100000
    }
}
