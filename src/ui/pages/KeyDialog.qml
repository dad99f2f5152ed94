import QtQuick
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets
import Tavi.Pages

// Asks for the current provider's API key. The field hides its characters, offers no copying out, and is a
// password field to screen readers (no name, its hint as the description); its text leaves the dialog once,
// through `saved`, and is wiped on closing.
FormDialog {
    id: root

    property string providerLabel: ""
    property string keyUrl: ""
    readonly property alias field: input
    signal saved(string key)

    title: "填 " + providerLabel + " 的 API Key"
    cancelText: "取消"
    confirmText: "保存"

    onOpened: input.forceActiveFocus()
    onAccepted: {
        const key = input.text;
        input.clear();
        root.saved(key);
    }
    onRejected: input.clear()

    TaviTextField {
        id: input
        Layout.fillWidth: true
        implicitHeight: 40
        placeholderText: "粘贴 Key"
        echoMode: TextInput.Password
        passwordCharacter: "•"
        inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        font.family: Theme.monoFamily
        Accessible.role: Accessible.EditableText
        Accessible.passwordEdit: true
        Accessible.description: placeholderText
        onAccepted: root.accept()
    }
    TaviText {
        Layout.fillWidth: true
        visible: root.keyUrl !== ""
        text: "去 " + root.keyUrl + " 申请。"
        color: Theme.inkSoft
        size: 13
        lineHeightFactor: 1.5
        wrapMode: Text.WrapAnywhere
    }
}
