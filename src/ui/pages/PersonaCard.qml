import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets
import Tavi.Controllers
import Tavi.Pages

// The persona in use, in a box that scrolls beyond 180, with its editor and the way back to the factory one.
TaviCard {
    id: card

    readonly property alias dialog: personaDialog
    readonly property alias box: personaBox
    signal notice(string text)

    padding: 18
    implicitHeight: column.implicitHeight + 2 * padding

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            TaviText {
                Layout.fillWidth: true
                text: SettingsProvider.isPersonaOverridden ? "你自己写的" : "出厂人设"
                size: 14.5
                weight: 600
                lineHeightFactor: 1.4
            }
            TextButton {
                visible: SettingsProvider.isPersonaOverridden
                text: "恢复出厂"
                onClicked: SettingsProvider.resetPersona()
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(180, personaText.implicitHeight + 24)
            radius: 12
            color: Theme.page
            border.width: 1
            border.color: Theme.hairline

            Flickable {
                id: personaBox
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                contentWidth: width
                contentHeight: personaText.implicitHeight + 22
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    policy: personaBox.contentHeight > personaBox.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
                }

                TaviText {
                    id: personaText
                    x: 12
                    y: 11
                    width: personaBox.width - 24
                    text: SettingsProvider.effectivePersona
                    color: Theme.inkSoft
                    size: 13.5
                    lineHeightFactor: 1.6
                }
            }
        }
        TaviText {
            Layout.fillWidth: true
            text: "这段文字每个字都会进 system prompt，而且排在最前面。改它等于改它是谁——所以改了之后得开一段新会话才生效。"
            color: Theme.inkFaint
            size: 12.5
            lineHeightFactor: 1.6
        }
        TonalButton {
            text: "改一改"
            onClicked: personaDialog.edit(SettingsProvider.personaOverride)
        }
    }

    PersonaDialog {
        id: personaDialog
        parent: T.Overlay.overlay
        onSaved: text => SettingsProvider.setPersonaOverride(text).then(() => {
            if (card.visible)
                card.notice("人设已更新");
        })
    }
}
