import QtQuick
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets
import Tavi.Pages

// Asks for the current provider's API key. The field hides its characters and offers no copying out; screen
// readers meet a password field that holds only bullets, never the characters. The text leaves the dialog
// once, through `saved`, and is wiped on closing.
FormDialog {
    id: root

    property string providerLabel: ""
    property string keyUrl: ""
    readonly property alias field: input
    readonly property alias readerField: reader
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
        // Qt hands a text field's characters to the accessibility bus even in password mode, so the field
        // itself is left out of the tree and screen readers meet the stand-in below instead.
        Accessible.ignored: true
        onAccepted: root.accept()

        Item {
            id: reader
            anchors.fill: parent
            // Only as many bullets as there are characters.
            readonly property string text: "•".repeat(input.length)
            Accessible.role: Accessible.EditableText
            Accessible.passwordEdit: true
            Accessible.description: input.placeholderText
            Accessible.focusable: true
            Accessible.focused: input.activeFocus
        }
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
