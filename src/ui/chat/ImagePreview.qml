import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tavi.Theme
import Tavi.Widgets

// A picture over a dark backdrop, to pan and zoom (wheel or pinch); a tap anywhere closes it.
Popup {
    id: root

    property string base64: ""

    function showImage(text) {
        base64 = text;
        flick.contentWidth = flick.width;
        flick.contentHeight = flick.height;
        open();
    }

    parent: T.Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    modal: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    background: Rectangle { color: Qt.rgba(0, 0, 0, 0.88) }

    contentItem: Flickable {
        id: flick
        clip: true
        contentWidth: width
        contentHeight: height
        boundsBehavior: Flickable.StopAtBounds

        B64Image {
            id: picture
            width: flick.contentWidth
            height: flick.contentHeight
            base64: root.base64
            maxHeight: 100000
            horizontalAlignment: Image.AlignHCenter
        }

        PinchHandler {
            target: null
            onScaleChanged: delta => flick.resizeContent(flick.contentWidth * delta, flick.contentHeight * delta, centroid.position)
        }
        WheelHandler {
            onWheel: event => {
                const factor = event.angleDelta.y > 0 ? 1.15 : 1 / 1.15;
                const w = Math.max(flick.width, Math.min(flick.width * 8, flick.contentWidth * factor));
                flick.resizeContent(w, w * flick.height / flick.width, Qt.point(event.x, event.y));
                flick.returnToBounds();
            }
        }
        TapHandler {
            onTapped: root.close()
        }
    }
}
