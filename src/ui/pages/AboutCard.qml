import QtQuick
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets
import Tavi.Controllers
import Tavi.Pages

// What the application is, how many skills it holds, which provider it talks to, and who made it.
TaviCard {
    id: card

    padding: 22
    implicitHeight: column.implicitHeight + 2 * padding

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 6

        TaviMark {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 48
            implicitHeight: 48
        }
        TaviText {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            text: Theme.appTitle
            size: 16
            weight: 650
            lineHeightFactor: 1.3
            tracking: -0.012
        }
        TaviText {
            objectName: "aboutLine"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "技能 " + SkillsProvider.skills.length + " 个 · 对话用的是 " + SettingsProvider.providerLabel
            color: Theme.inkSoft
            size: 13
            lineHeightFactor: 1.5
        }
        TaviText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "开发者：pondle 团队"
            color: Theme.inkFaint
            size: 12.5
            lineHeightFactor: 1.5
        }
    }
}
