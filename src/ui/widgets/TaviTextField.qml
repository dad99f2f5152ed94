import QtQuick
import QtQuick.Controls.Basic
import Tavi.Theme
import Tavi.Widgets

// A single-line input in the shared look: `raised` fill, an outline that turns brand green with focus, and
// `danger` when `error` is set. Read-only fields drop the fill and dim, but their text can still be selected.
// Screen readers get the hint as its name unless `accessibleName` says otherwise.
TextField {
    id: root

    property bool error: false
    property string accessibleName: placeholderText
    readonly property bool editable: !readOnly && enabled

    implicitHeight: 42
    leftPadding: 12
    rightPadding: 12
    color: editable ? Theme.ink : Theme.inkSoft
    placeholderTextColor: Theme.inkFaint
    selectionColor: Theme.accentSoft
    selectedTextColor: Theme.ink
    selectByMouse: true
    font.family: Theme.sansFamily
    font.pixelSize: 14.5 * Theme.textScale
    verticalAlignment: TextInput.AlignVCenter
    Accessible.name: accessibleName

    background: Rectangle {
        radius: 12
        color: root.editable ? Theme.raised : "transparent"
        border.width: root.activeFocus ? 1.5 : 1
        border.color: root.error ? Theme.danger
                    : root.activeFocus && root.editable ? Theme.brand
                    : root.editable ? Theme.outline : Theme.hairline
        Behavior on border.color { ColorAnimation { duration: Theme.fast } }
    }
}
