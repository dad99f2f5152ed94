import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets
import Tavi.Controllers
import Tavi.Pages

// Which provider, which address and model, and its key. The two fields are filled when the card appears and
// again only when the provider changes, so what is being typed is never overwritten by the echo of a save.
TaviCard {
    id: card

    // The provider the fields were last filled for.
    property string _providerId: ""
    readonly property alias providerBox: providerBox
    readonly property alias baseUrlField: baseUrlRow
    readonly property alias modelField: modelRow
    readonly property alias keyDialog: keyDialog
    readonly property alias clearDialog: clearDialog
    readonly property bool isCustom: SettingsProvider.providerId === "custom"
    signal notice(string text)

    function _fill() {
        _providerId = SettingsProvider.providerId;
        providerBox.currentIndex = providerBox.indexOfValue(_providerId);
        baseUrlRow.field.text = SettingsProvider.baseUrl;
        modelRow.field.text = SettingsProvider.model;
    }
    function _changeProvider(id) {
        if (id === SettingsProvider.providerId)
            return;
        SettingsProvider.selectProvider(id);
    }
    function editKey() {
        keyDialog.open();
    }
    function confirmClear() {
        clearDialog.open();
    }

    padding: 18
    implicitHeight: column.implicitHeight + 2 * padding
    Component.onCompleted: _fill()

    Connections {
        target: SettingsProvider
        function onProviderIdChanged() {
            if (SettingsProvider.providerId !== card._providerId)
                card._fill();
        }
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 12

        ProviderBox {
            id: providerBox
            Layout.fillWidth: true
            model: SettingsProvider.providers
            onActivated: index => card._changeProvider(valueAt(index))
        }
        LabeledField {
            id: baseUrlRow
            Layout.fillWidth: true
            label: "接口地址"
            hint: "https://…/v1"
            editable: card.isCustom
            onEdited: text => SettingsProvider.setBaseUrl(text)
        }
        LabeledField {
            id: modelRow
            Layout.fillWidth: true
            label: "模型名"
            hint: "填平台给你的模型名"
            onEdited: text => SettingsProvider.setModel(text)
        }
        TaviText {
            Layout.fillWidth: true
            text: "模型名各家会更新，用了退役的旧名字接口会回「模型不存在」。换完先发一句话试试，报错就去对应平台的官网查当前的名字。"
            color: Theme.inkFaint
            size: 12.5
            lineHeightFactor: 1.6
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 2
            Layout.bottomMargin: 2
            height: 1
            color: Theme.hairline
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            TaviIcon {
                id: keyIcon
                implicitWidth: 20
                implicitHeight: 20
                name: SettingsProvider.hasKey && !SettingsProvider.keyLoading ? "check" : "key"
                color: SettingsProvider.hasKey && !SettingsProvider.keyLoading ? Theme.accent : Theme.inkFaint
            }
            TaviText {
                id: keyStatus
                objectName: "keyStatus"
                Layout.fillWidth: true
                text: SettingsProvider.keyLoading ? "读取中…"
                    : SettingsProvider.hasKey ? "Key 已设置（" + SettingsProvider.keyLength + " 位）"
                    : "还没设置 Key"
                size: 14.5
                weight: 500
                lineHeightFactor: 1.4
            }
        }
        TaviText {
            Layout.fillWidth: true
            text: "每家一个 Key，换供应商不会把原来那家的冲掉。Key 存在系统的安全存储里（安卓走 Keystore，桌面走系统凭据库），不会写进聊天记录，也不会跟着 App 数据一起被拷走。"
            color: Theme.inkSoft
            size: 13
            lineHeightFactor: 1.6
        }
        TextEdit {
            id: keyUrlLine
            Layout.fillWidth: true
            visible: SettingsProvider.keyUrl !== ""
            text: "在这申请：" + SettingsProvider.keyUrl
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            color: Theme.inkSoft
            selectionColor: Theme.accentSoft
            selectedTextColor: Theme.ink
            font.family: Theme.sansFamily
            font.pixelSize: 13 * Theme.textScale
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        TaviText {
            objectName: "keyError"
            Layout.fillWidth: true
            visible: SettingsProvider.keyError !== ""
            text: SettingsProvider.keyError
            color: Theme.danger
            size: 13.5
            lineHeightFactor: 1.5
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
        RowLayout {
            Layout.topMargin: 4
            spacing: 8
            FilledButton {
                id: editButton
                text: SettingsProvider.hasKey ? "换一个" : "填一个"
                enabled: !SettingsProvider.keyLoading
                Accessible.description: enabled ? "" : "正在读取 Key，稍等"
                onClicked: card.editKey()
            }
            TextButton {
                visible: SettingsProvider.hasKey
                text: "清除"
                tint: Theme.danger
                onClicked: card.confirmClear()
            }
        }
    }

    KeyDialog {
        id: keyDialog
        parent: T.Overlay.overlay
        providerLabel: SettingsProvider.providerLabel
        keyUrl: SettingsProvider.keyUrl
        onSaved: key => {
            SettingsProvider.saveApiKey(key).then(ok => {
                if (ok && card.visible)
                    card.notice("Key 已保存");
            });
        }
    }
    ConfirmDialog {
        id: clearDialog
        parent: T.Overlay.overlay
        title: "清除 API Key？"
        message: "清掉之后就聊不了了，得重新填一个。"
        cancelText: "算了"
        confirmText: "清除"
        destructive: true
        onConfirmed: SettingsProvider.clearApiKey()
    }
}
