pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Tavi.Theme
import Tavi.Widgets
import Tavi.Pages

// The drop-down of the provider catalogue, each row shown by its label. Screen readers meet a combo box
// named by the provider it shows.
ComboBox {
    id: root

    implicitHeight: 44
    textRole: "label"
    valueRole: "id"
    leftPadding: 14
    rightPadding: 40
    font.family: Theme.sansFamily
    font.pixelSize: 14.5 * Theme.textScale
    hoverEnabled: true
    Accessible.role: Accessible.ComboBox
    Accessible.name: displayText

    background: Rectangle {
        radius: 12
        color: Theme.raised
        border.width: root.activeFocus || root.popup.visible ? 1.5 : 1
        border.color: root.activeFocus || root.popup.visible ? Theme.brand : Theme.outline
    }
    contentItem: Text {
        text: root.displayText
        color: Theme.ink
        font: root.font
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: TaviIcon {
        x: root.width - width - 14
        anchors.verticalCenter: parent.verticalCenter
        width: 16
        height: 16
        name: "chevron"
        color: Theme.inkSoft
        rotation: root.popup.visible ? -90 : 90
        Behavior on rotation { NumberAnimation { duration: Theme.fold; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut } }
    }
    delegate: ItemDelegate {
        id: row
        required property int index
        required property var modelData
        width: ListView.view ? ListView.view.width : root.width
        height: 40
        highlighted: root.highlightedIndex === index
        leftPadding: 14
        contentItem: Text {
            text: row.modelData.label
            color: root.currentIndex === row.index ? Theme.accent : Theme.ink
            font.family: Theme.sansFamily
            font.pixelSize: 14.5 * Theme.textScale
            font.weight: root.currentIndex === row.index ? 600 : 400
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 8
            color: row.highlighted || row.hovered ? Theme.hairline : "transparent"
        }
        Accessible.name: modelData.label
    }
    popup: Popup {
        y: root.height + 4
        width: root.width
        implicitHeight: Math.min(contentItem.implicitHeight + 12, 420)
        padding: 6
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: root.popup.visible ? root.delegateModel : null
            currentIndex: root.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds
        }
        background: Rectangle {
            radius: 12
            color: Theme.raised
            border.width: 1
            border.color: Theme.hairline
        }
    }
}
