import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets
import Tavi.Controllers
import Tavi.Pages

// Where the skill files live, the loaded skills, and one skill's full text. Opening a skill is a change of
// the controller's open skill, not a navigation; reloading reads the files again.
Item {
    id: page

    readonly property bool wide: width >= 720
    readonly property real columnWidth: Math.min(760, width - 2 * (wide ? 32 : 14))
    readonly property alias bar: bar
    readonly property alias toast: notice
    readonly property var open: SkillsProvider.openSkill

    function copiedNotice() {
        if (page.visible)
            notice.show("路径已复制");
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.page
    }

    PageBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        sideInset: page.wide ? 24 : 14
        title: SkillsProvider.hasOpenSkill ? page.open.name || "" : "技能"
        showBack: SkillsProvider.hasOpenSkill
        onBack: SkillsProvider.closeDetail()
        IconButton {
            objectName: "reloadSkills"
            visible: !SkillsProvider.hasOpenSkill
            enabled: !SkillsProvider.loading
            Accessible.description: enabled ? "" : "正在读取技能，稍等"
            iconName: "refresh"
            tip: "重新读取"
            onClicked: SkillsProvider.reload()
        }
    }

    Item {
        id: body
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right

        Spinner {
            anchors.centerIn: parent
            visible: SkillsProvider.loading && !SkillsProvider.hasOpenSkill
            width: 22
            height: 22
            color: Theme.brand
        }

        // The list: the folder, the last error, and one card per skill.
        Flickable {
            id: listView
            objectName: "skillList"
            anchors.fill: parent
            visible: !SkillsProvider.hasOpenSkill && !SkillsProvider.loading
            contentWidth: width
            contentHeight: listColumn.implicitHeight + 32
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            ColumnLayout {
                id: listColumn
                width: page.columnWidth
                x: (page.width - width) / 2
                y: 4
                spacing: 12

                PathCard {
                    Layout.fillWidth: true
                    path: SkillsProvider.skillsDir
                    label: "技能放在这里"
                    onCopied: page.copiedNotice()
                }
                TaviText {
                    objectName: "skillsError"
                    Layout.fillWidth: true
                    visible: SkillsProvider.error !== ""
                    text: SkillsProvider.error
                    color: Theme.danger
                    size: 13.5
                    lineHeightFactor: 1.5
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
                TaviText {
                    Layout.fillWidth: true
                    Layout.topMargin: 24
                    visible: SkillsProvider.isEmpty
                    horizontalAlignment: Text.AlignHCenter
                    text: "一个技能都没有。"
                    color: Theme.inkSoft
                }
                Repeater {
                    model: SkillsProvider.skills
                    SkillCard {
                        required property var modelData
                        Layout.fillWidth: true
                        name: modelData.name
                        description: modelData.description
                        onClicked: SkillsProvider.showNamed(modelData.name)
                    }
                }
            }
        }

        // The detail of the open skill: its description, its raw text, and its file.
        Flickable {
            id: detail
            objectName: "skillDetail"
            anchors.fill: parent
            visible: SkillsProvider.hasOpenSkill
            contentWidth: width
            contentHeight: detailColumn.implicitHeight + 32
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            ColumnLayout {
                id: detailColumn
                width: page.columnWidth
                x: (page.width - width) / 2
                y: 4
                spacing: 14

                TaviText {
                    Layout.fillWidth: true
                    text: SkillsProvider.hasOpenSkill ? page.open.description || "" : ""
                    color: Theme.inkSoft
                    size: 14.5
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: bodyText.implicitHeight + 32
                    radius: 14
                    color: Theme.card
                    border.width: 1
                    border.color: Theme.hairline
                    TextEdit {
                        id: bodyText
                        objectName: "skillBody"
                        x: 16
                        y: 16
                        width: parent.width - 32
                        text: SkillsProvider.hasOpenSkill ? page.open.body || "" : ""
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        color: Theme.ink
                        selectionColor: Theme.accentSoft
                        selectedTextColor: Theme.ink
                        font.family: Theme.monoFamily
                        font.pixelSize: 13 * Theme.textScale
                        Accessible.role: Accessible.StaticText
                        Accessible.name: SkillsProvider.hasOpenSkill ? page.open.name || "" : ""
                    }
                }
                PathCard {
                    Layout.fillWidth: true
                    path: SkillsProvider.hasOpenSkill ? page.open.path || "" : ""
                    label: "这个技能的文件"
                    onCopied: page.copiedNotice()
                }
            }
        }
    }

    Toast {
        id: notice
        timeout: 2000
        anchors.bottomMargin: 32
    }
}
