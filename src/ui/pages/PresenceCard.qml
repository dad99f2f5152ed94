import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets
import Tavi.Controllers
import Tavi.Pages

// Whether Tavi stays in the tray when its window closes, and whether it starts at login. Without a tray the
// first switch stays off and says why: a window hidden there could not be brought back.
TaviCard {
    id: card

    readonly property alias closeToTraySwitch: closeToTray
    readonly property alias launchAtLoginSwitch: launchAtLogin

    padding: 18
    implicitHeight: column.implicitHeight + 2 * padding

    component SwitchRow: RowLayout {
        id: row

        required property string title
        required property string detail
        default property alias control: slot.data

        Layout.fillWidth: true
        spacing: 16
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            TaviText {
                Layout.fillWidth: true
                text: row.title
                size: 14.5
                weight: 600
                lineHeightFactor: 1.4
            }
            TaviText {
                Layout.fillWidth: true
                text: row.detail
                color: Theme.inkSoft
                size: 13
                lineHeightFactor: 1.6
            }
        }
        Item {
            id: slot
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: 46
            Layout.preferredHeight: 28
        }
    }

    // A toggle breaks the binding; the controller's word (a refused change puts the switch back) wins.
    Connections {
        target: PresenceProvider
        function onCloseToTrayChanged() { closeToTray.checked = PresenceProvider.closeToTray; }
        function onLaunchAtLoginChanged() { launchAtLogin.checked = PresenceProvider.launchAtLogin; }
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 12

        SwitchRow {
            title: "关窗口时留在托盘"
            detail: PresenceProvider.trayAvailable
                    ? "关掉窗口后 Tavi 还在托盘里，提醒照常会来；从托盘菜单选“退出”才真的退出。"
                    : "这个桌面没有系统托盘，关掉窗口就会退出 Tavi。"
            TaviSwitch {
                id: closeToTray
                anchors.fill: parent
                text: "关窗口时留在托盘"
                enabled: PresenceProvider.trayAvailable
                checked: PresenceProvider.closeToTray
                Accessible.description: enabled ? "" : "系统没有托盘，关窗口就会退出"
                onToggled: PresenceProvider.setCloseToTray(checked)
            }
        }
        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: Theme.hairline
        }
        SwitchRow {
            title: "开机时启动"
            detail: PresenceProvider.trayAvailable
                    ? "登录后 Tavi 悄悄待在托盘里，不弹窗口。"
                    : "登录后 Tavi 自己打开。"
            TaviSwitch {
                id: launchAtLogin
                anchors.fill: parent
                text: "开机时启动"
                checked: PresenceProvider.launchAtLogin
                onToggled: PresenceProvider.setLaunchAtLogin(checked)
            }
        }
        TaviText {
            objectName: "launchError"
            Layout.fillWidth: true
            visible: PresenceProvider.launchError !== ""
            text: "没改成：" + PresenceProvider.launchError
            color: Theme.danger
            size: 12.5
            lineHeightFactor: 1.6
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
