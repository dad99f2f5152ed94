import QtQuick
import QtQuick.Controls

// Start-up result until the full shell exists: a short confirmation, or the error that stopped start-up.
ApplicationWindow {
    id: root

    property bool ok: false
    property string message: ""

    width: 520
    height: 320
    visible: true
    title: "Tavi"

    Column {
        anchors.centerIn: parent
        width: parent.width - 64
        spacing: 12

        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 22
            text: root.ok ? "Tavi 已准备好" : "Tavi 启动失败"
        }
        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: root.message
        }
    }
}
