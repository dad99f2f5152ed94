import QtQuick
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets
import Tavi.Pages

// A label in a fixed-width column, then a text field filling the rest. Only an enabled field can be edited;
// a disabled one is read-only, unfilled and dimmed, and its text can still be selected and copied.
RowLayout {
    id: root

    property string label: ""
    property string hint: ""
    property bool editable: true
    readonly property alias field: input
    signal edited(string text)

    spacing: 12

    TaviText {
        Layout.preferredWidth: 64
        text: root.label
        color: Theme.inkSoft
        size: 13.5
        lineHeightFactor: 1.0
        wrapMode: Text.NoWrap
    }
    TaviTextField {
        id: input
        Layout.fillWidth: true
        placeholderText: root.hint
        accessibleName: root.label
        readOnly: !root.editable
        opacity: root.editable ? 1 : 0.8
        inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
        onTextEdited: root.edited(text)
    }
}
