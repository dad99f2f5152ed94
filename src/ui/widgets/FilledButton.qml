import QtQuick
import QtQuick.Templates as T
import Tavi.Theme

// The brand-green button for a page's main action.
T.AbstractButton {
    id: root

    implicitWidth: label.implicitWidth + 40
    implicitHeight: 42
    hoverEnabled: true
    opacity: enabled ? 1 : 0.5
    Accessible.role: Accessible.Button
    // A screen reader's "press" must act like a click.
    Accessible.onPressAction: if (enabled) clicked()
    Accessible.name: text

    background: Rectangle {
        radius: 21
        color: root.down ? Qt.darker(Theme.brand, 1.15) : Theme.brand
    }
    contentItem: Text {
        id: label
        text: root.text
        color: Theme.onBrand
        font.family: Theme.sansFamily
        font.pixelSize: 14.5 * Theme.textScale
        font.weight: 600
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
