import QtQuick
import Tavi.Theme
import Tavi.Widgets

// An image from base64 text. The text becomes a short image URL once per distinct text; a malformed text or
// bytes that are not an image show the broken-image placeholder.
Item {
    id: root

    property string base64: ""
    property bool cover: false
    property int maxHeight: 340
    property int horizontalAlignment: Image.AlignRight
    readonly property string url: ImagePool.urlFor(base64)
    readonly property bool broken: url === "" || picture.status === Image.Error

    implicitWidth: broken ? placeholder.implicitWidth : picture.implicitWidth
    implicitHeight: broken ? placeholder.implicitHeight : Math.min(picture.implicitHeight, maxHeight)

    Image {
        id: picture
        anchors.fill: parent
        source: root.url
        visible: !root.broken
        fillMode: root.cover ? Image.PreserveAspectCrop : Image.PreserveAspectFit
        horizontalAlignment: root.horizontalAlignment
        clip: root.cover
        smooth: true
        mipmap: true
    }
    BrokenImage {
        id: placeholder
        anchors.centerIn: parent
        visible: root.broken
    }
}
