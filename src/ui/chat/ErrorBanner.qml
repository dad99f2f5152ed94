import QtQuick
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets

// The controller's error above the composer, with "重试" when the failed turn can be retried.
Rectangle {
    id: root

    property string text: ""
    property bool canRetry: false
    signal retry()
    signal dismiss()

    implicitHeight: row.implicitHeight + 16
    radius: 14
    color: Qt.rgba(Theme.danger.r, Theme.danger.g, Theme.danger.b, Theme.isLight ? 0.08 : 0.14)
    border.width: 1
    border.color: Qt.rgba(Theme.danger.r, Theme.danger.g, Theme.danger.b, 0.35)
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 4
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 8
        TaviIcon {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 3
            implicitWidth: 18
            implicitHeight: 18
            name: "error"
            color: Theme.danger
        }
        TaviText {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: root.text
            color: Theme.danger
            size: 13.5
            lineHeightFactor: 1.55
        }
        TextButton {
            visible: root.canRetry
            Layout.alignment: Qt.AlignVCenter
            text: "重试"
            tint: Theme.danger
            onClicked: root.retry()
        }
        IconButton {
            Layout.alignment: Qt.AlignVCenter
            iconName: "close"
            tip: "知道了"
            tint: Theme.danger
            iconSize: 16
            onClicked: root.dismiss()
        }
    }
}
