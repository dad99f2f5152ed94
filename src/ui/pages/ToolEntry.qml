import QtQuick
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets
import Tavi.Controllers
import Tavi.Pages

// One tool on the tools page: its name and what it does, and its policy.
Rectangle {
    id: root

    required property string name
    required property string title
    required property string detail
    required property int policy
    signal policyChosen(string tool, int policy)

    implicitHeight: Math.max(texts.implicitHeight, picker.implicitHeight) + 24
    radius: 12
    color: Theme.card
    border.width: 1
    border.color: Theme.hairline

    ColumnLayout {
        id: texts
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.right: picker.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        TaviText {
            Layout.fillWidth: true
            text: root.title
            mono: true
            size: 13.5
            weight: 600
            lineHeightFactor: 1.4
            wrapMode: Text.WrapAnywhere
        }
        TaviText {
            Layout.fillWidth: true
            visible: root.detail !== ""
            text: root.detail
            color: Theme.inkSoft
            size: 12.5
            lineHeightFactor: 1.5
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
    PolicyPicker {
        id: picker
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        tool: root.title
        policy: root.policy
        onChosen: (p) => root.policyChosen(root.name, p)
    }
}
