import QtQuick
import QtQuick.Templates as T
import Tavi.Theme

// The scroll bar of every scrolling view: a thin rounded thumb that shows while the view moves or is hovered,
// and nothing while everything fits. On the templates alone, like the other parts of the window's first frame.
T.ScrollBar {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 2
    visible: policy !== T.ScrollBar.AlwaysOff
    minimumSize: orientation === Qt.Horizontal ? height / width : width / height

    contentItem: Rectangle {
        implicitWidth: 5
        implicitHeight: 5
        radius: 2.5
        color: Theme.outline
        opacity: control.policy === T.ScrollBar.AlwaysOn || (control.active && control.size < 1.0) ? 0.9 : 0.0
        Behavior on opacity { NumberAnimation { duration: Theme.fast } }
    }
}
