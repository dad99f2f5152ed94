import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets

// A modal form: a title, the content given, and two text buttons that close it with false ("取消") or true
// (the confirm text). Closing it any other way counts as false.
Dialog {
    id: root

    default property alias content: slot.data
    property string cancelText: "取消"
    property string confirmText: "保存"
    property real preferredWidth: 440

    modal: true
    anchors.centerIn: T.Overlay.overlay
    width: Math.min(preferredWidth, (parent ? parent.width : preferredWidth) - 48)
    padding: 22
    topPadding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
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
        spacing: 12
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
        ColumnLayout {
            id: slot
            Layout.fillWidth: true
            spacing: 8
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 4
            spacing: 4
            TextButton {
                text: root.cancelText
                tint: Theme.inkSoft
                onClicked: root.reject()
            }
            TextButton {
                text: root.confirmText
                onClicked: root.accept()
            }
        }
    }
}
