import QtQuick
import QtQuick.Controls.Basic
import Tavi.Theme
import Tavi.Widgets
import Tavi.Controllers

// A tool's policy as three joined choices: 允许 (runs unasked), 询问 (asks every time), 禁用 (not offered).
// Screen readers meet three radio buttons named by the tool and the choice, the current one checked.
Row {
    id: root

    property string tool: ""
    property int policy: ToolPolicy.Ask
    signal chosen(int policy)

    readonly property var choices: [
        { label: "允许", value: ToolPolicy.Always },
        { label: "询问", value: ToolPolicy.Ask },
        { label: "禁用", value: ToolPolicy.Never }
    ]

    spacing: 0

    Repeater {
        model: root.choices
        // A RadioButton so assistive technology meets a radio button (an AbstractButton reports a push button
        // whatever role it is given); it does not toggle itself: the stored policy decides what is checked.
        RadioButton {
            id: choice
            required property var modelData
            required property int index
            readonly property bool current: root.policy === modelData.value
            implicitWidth: 52
            implicitHeight: 32
            hoverEnabled: true
            focusPolicy: Qt.TabFocus
            checkable: false
            checked: current
            indicator: null
            padding: 0
            Accessible.role: Accessible.RadioButton
            Accessible.name: root.tool + "：" + modelData.label
            Accessible.checkable: true
            Accessible.checked: current
            // A screen reader offers a radio button's action as "toggle" (some as "press"): both choose it.
            Accessible.onPressAction: clicked()
            Accessible.onToggleAction: clicked()
            onClicked: if (!current) root.chosen(modelData.value)

            background: Rectangle {
                radius: 8
                color: choice.current ? (choice.modelData.value === ToolPolicy.Never ? Theme.danger : Theme.accent)
                                      : choice.hovered || choice.visualFocus ? Theme.accentSoft : "transparent"
                border.width: 1
                border.color: choice.current ? color : Theme.outline
            }
            contentItem: Text {
                text: choice.modelData.label
                color: choice.current ? Theme.onBrand : Theme.inkSoft
                font.family: Theme.sansFamily
                font.pixelSize: 13 * Theme.textScale
                font.weight: choice.current ? 600 : 400
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
