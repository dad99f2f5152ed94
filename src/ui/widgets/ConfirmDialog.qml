import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Tavi.Theme

// A modal question with two text buttons; the second is the action, drawn in `danger` when destructive.
Dialog {
    id: root

    property string message: ""
    property string cancelText: "算了"
    property string confirmText: "好"
    property bool destructive: true
    signal confirmed()

    modal: true
    anchors.centerIn: T.Overlay.overlay
    width: Math.min(400, (parent ? parent.width : 400) - 48)
    padding: 22
    topPadding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // The title is drawn in the content, in the shared type; no stock header or button box.
    header: null
    footer: null

    background: Rectangle {
        radius: 18
        color: Theme.raised
        border.width: 1
        border.color: Theme.hairline
    }
    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35) }

    contentItem: ColumnLayout {
        spacing: 10
        Text {
            Layout.fillWidth: true
            text: root.title
            color: Theme.ink
            font.family: Theme.sansFamily
            font.pixelSize: 18 * Theme.textScale
            font.weight: 600
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            Layout.fillWidth: true
            visible: root.message !== ""
            text: root.message
            color: Theme.inkSoft
            font.family: Theme.sansFamily
            font.pixelSize: 14.5 * Theme.textScale
            lineHeight: 1.6
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 8
            spacing: 4
            TextButton {
                text: root.cancelText
                onClicked: root.reject()
            }
            TextButton {
                text: root.confirmText
                tint: root.destructive ? Theme.danger : Theme.accent
                onClicked: {
                    root.accept();
                    root.confirmed();
                }
            }
        }
    }
}
