import QtQuick
import Tavi.Theme
import Tavi.Widgets
import Tavi.Pages

// A page's top bar: an optional back button, the title, and the page's actions at the right end.
Item {
    id: root

    property string title: ""
    property bool showBack: false
    property real sideInset: 24
    default property alias actions: actionRow.data
    signal back()

    height: 56

    IconButton {
        id: backButton
        visible: root.showBack
        anchors.verticalCenter: parent.verticalCenter
        x: root.sideInset - 10
        iconName: "back"
        tip: "返回"
        tint: Theme.ink
        onClicked: root.back()
    }
    TaviText {
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: root.showBack ? backButton.right : parent.left
        anchors.leftMargin: root.showBack ? 6 : root.sideInset
        anchors.right: actionRow.left
        anchors.rightMargin: 8
        text: root.title
        size: 20
        weight: 600
        lineHeightFactor: 1.3
        tracking: -0.018
        elide: Text.ElideRight
        wrapMode: Text.NoWrap
        maximumLineCount: 1
        Accessible.role: Accessible.Heading
    }
    Row {
        id: actionRow
        anchors.verticalCenter: parent.verticalCenter
        anchors.right: parent.right
        anchors.rightMargin: root.sideInset - 10
        spacing: 4
    }
}
