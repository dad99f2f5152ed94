import QtQuick
import Tavi.Theme

// The card look: card fill, corner radius 16, a hairline border and, in the light palette, a soft shadow.
Item {
    id: root

    default property alias content: body.data
    property alias padding: body.anchors.margins
    property alias color: face.color

    implicitWidth: body.childrenRect.width + 2 * padding
    implicitHeight: body.childrenRect.height + 2 * padding

    Shadow {
        target: face
        visible: Theme.hasShadows
    }
    Rectangle {
        id: face
        anchors.fill: parent
        radius: 16
        color: Theme.card
        border.width: 1
        border.color: Theme.hairline
    }
    Item {
        id: body
        anchors.fill: parent
        anchors.margins: 16
    }
}
