import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets
import Tavi.Controllers
import Tavi.Pages

// The reasoning switch and the temperature slider; every step of the slider is stored.
TaviCard {
    id: card

    readonly property alias reasoningSwitch: reasoning
    readonly property alias temperatureSlider: slider

    padding: 18
    implicitHeight: column.implicitHeight + 2 * padding

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 16
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                TaviText {
                    Layout.fillWidth: true
                    text: "显示思考过程"
                    size: 14.5
                    weight: 600
                    lineHeightFactor: 1.4
                }
                TaviText {
                    Layout.fillWidth: true
                    text: "它想事情的过程会以折叠的形式显示出来。关掉只会看不见，不影响它怎么想。"
                    color: Theme.inkSoft
                    size: 13
                    lineHeightFactor: 1.6
                }
            }
            TaviSwitch {
                id: reasoning
                Layout.alignment: Qt.AlignVCenter
                Layout.preferredWidth: 46
                Layout.preferredHeight: 28
                checked: SettingsProvider.streamReasoning
                text: "显示思考过程"
                onToggled: SettingsProvider.setStreamReasoning(checked)
            }
        }
        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: Theme.hairline
        }
        RowLayout {
            Layout.fillWidth: true
            TaviText {
                Layout.fillWidth: true
                text: "发散程度"
                size: 14.5
                weight: 600
                lineHeightFactor: 1.4
            }
            TaviText {
                objectName: "temperatureValue"
                text: SettingsProvider.temperature.toFixed(1)
                mono: true
                size: 14
                weight: 500
                lineHeightFactor: 1.4
                color: Theme.accent
            }
        }
        Slider {
            id: slider
            Layout.fillWidth: true
            from: 0
            to: 2
            stepSize: 0.1
            snapMode: Slider.SnapAlways
            value: SettingsProvider.temperature
            Accessible.role: Accessible.Slider
            Accessible.name: "发散程度"
            onMoved: {
                const v = Math.round(value * 10) / 10;
                if (Math.abs(v - SettingsProvider.temperature) > 1e-9)
                    SettingsProvider.setTemperature(v);
            }

            background: Rectangle {
                x: slider.leftPadding
                y: slider.topPadding + slider.availableHeight / 2 - height / 2
                width: slider.availableWidth
                height: 4
                radius: 2
                color: Theme.hairline
                Rectangle {
                    width: slider.visualPosition * parent.width
                    height: parent.height
                    radius: 2
                    color: Theme.brand
                }
            }
            handle: Rectangle {
                x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                y: slider.topPadding + slider.availableHeight / 2 - height / 2
                implicitWidth: 20
                implicitHeight: 20
                radius: 10
                color: Theme.brand
                border.width: slider.visualFocus ? 3 : 0
                border.color: Theme.accentSoft
            }
        }
        TaviText {
            Layout.fillWidth: true
            text: "调低更稳、更像同一个人；调高更活、但可能前后不一致。陪伴这件事上，稳通常比活重要。"
            color: Theme.inkFaint
            size: 12.5
            lineHeightFactor: 1.6
        }
    }
}
