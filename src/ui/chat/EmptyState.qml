import QtQuick
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets

// Shown while the conversation is empty: an invitation, or the way to the key when none is set.
ColumnLayout {
    id: root

    property bool hasKey: false
    signal openSettings()

    spacing: 12

    TaviMark {
        Layout.alignment: Qt.AlignHCenter
        implicitWidth: 72
        implicitHeight: 72
    }
    TaviText {
        Layout.alignment: Qt.AlignHCenter
        text: "我在这儿"
        size: 22
        weight: 600
        lineHeightFactor: 1.38
        tracking: -0.02
        Accessible.role: Accessible.Heading
    }
    TaviText {
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: 420
        horizontalAlignment: Text.AlignHCenter
        text: root.hasKey ? "想说什么都行。也可以让我去查点东西、记点事。" : "先去设置里填一个 API Key，我就能开口了。"
        color: Theme.inkSoft
        size: 14.5
    }
    FilledButton {
        visible: !root.hasKey
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 6
        text: "去设置"
        onClicked: root.openSettings()
    }
}
