import QtQuick
import QtQuick.Controls.Basic
import Tavi.Theme
import Tavi.Widgets

// One message the search found: the conversation and when, then who said it and the snippet with the
// matched words marked.
AbstractButton {
    id: row

    required property int index
    required property string conversationId
    required property string messageId
    required property string title
    required property string time
    required property bool fromUser
    required property string snippet
    required property var marks

    function escaped(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
    }
    // The snippet as styled text, each mark bold in the accent colour.
    function styled() {
        let out = "";
        let at = 0;
        for (let i = 0; i + 1 < marks.length; i += 2) {
            out += escaped(snippet.substring(at, marks[i]));
            out += "<b><font color=\"" + Theme.accent + "\">" + escaped(snippet.substr(marks[i], marks[i + 1])) + "</font></b>";
            at = marks[i] + marks[i + 1];
        }
        return out + escaped(snippet.substring(at));
    }

    readonly property string speaker: fromUser ? "你" : "Tavi"

    implicitHeight: column.implicitHeight + 18
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.name: title + "，" + time + "，" + speaker + "：" + snippet
    Accessible.onPressAction: clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        radius: 12
        color: row.hovered || row.visualFocus ? Theme.hairline : "transparent"
        Behavior on color { ColorAnimation { duration: Theme.fast } }
    }

    contentItem: Item {
        Column {
            id: column
            x: 12
            width: parent.width - 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            Item {
                width: parent.width
                height: titleText.implicitHeight
                TaviText {
                    id: titleText
                    anchors.left: parent.left
                    anchors.right: timeText.left
                    anchors.rightMargin: 8
                    text: row.title
                    size: 12.5
                    weight: 600
                    color: Theme.inkSoft
                    lineHeightFactor: 1.3
                    elide: Text.ElideRight
                    wrapMode: Text.NoWrap
                    Accessible.ignored: true
                }
                TaviText {
                    id: timeText
                    anchors.right: parent.right
                    text: row.time
                    size: 12
                    color: Theme.inkFaint
                    lineHeightFactor: 1.3
                    wrapMode: Text.NoWrap
                    Accessible.ignored: true
                }
            }
            TaviText {
                width: parent.width
                text: "<font color=\"" + Theme.inkFaint + "\">" + row.speaker + "：</font>" + row.styled()
                textFormat: Text.StyledText
                size: 13.5
                lineHeightFactor: 1.5
                maximumLineCount: 3
                elide: Text.ElideRight
                Accessible.ignored: true
            }
        }
    }
}
