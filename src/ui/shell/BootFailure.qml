import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets

// Shown instead of everything else when start-up fails: light palette only, the error selectable.
ApplicationWindow {
    id: window

    required property string message

    title: Theme.appTitle
    width: 720
    height: 560
    visible: true
    color: "#F6F4EF"
    Component.onCompleted: Theme.pinLight()

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: Math.min(scroller.availableWidth - 48, 560)
            x: (scroller.availableWidth - width) / 2
            spacing: 14

            Item { Layout.preferredHeight: 36 }
            TaviMark {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 72
                implicitHeight: 72
            }
            TaviText {
                Layout.alignment: Qt.AlignHCenter
                text: "起不来"
                size: 22
                weight: 600
                lineHeightFactor: 1.38
                Accessible.role: Accessible.Heading
            }
            TaviText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: Theme.appTitle + " 在启动的时候出错了。这通常是本地存储没起来（权限、磁盘空间，或者打包时漏了某个动态库）。"
                color: Theme.inkSoft
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: errorText.implicitHeight + 28
                radius: 12
                color: Theme.card
                border.width: 1
                border.color: Theme.hairline
                TextEdit {
                    id: errorText
                    x: 14
                    y: 14
                    width: parent.width - 28
                    text: window.message
                    readOnly: true
                    selectByMouse: true
                    selectByKeyboard: true
                    wrapMode: TextEdit.WrapAnywhere
                    color: Theme.danger
                    selectionColor: Theme.accentSoft
                    selectedTextColor: Theme.ink
                    font.family: Theme.monoFamily
                    font.pixelSize: 13 * Theme.textScale
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            TaviText {
                Layout.alignment: Qt.AlignHCenter
                text: "完整堆栈在调试日志里。"
                color: Theme.inkFaint
                size: 13
            }
            Item { Layout.preferredHeight: 24 }
        }
    }
}
