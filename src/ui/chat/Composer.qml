import QtQuick
import QtQuick.Templates as T
import Tavi.Theme
import Tavi.Widgets

// The input box: a field that grows to six lines, one pending image, and one round button that sends or,
// while the companion answers, stops. It knows nothing of the conversation: it asks, the page acts.
Rectangle {
    id: root

    property bool busy: false
    property string hint: ""

    // `images` is a list of {base64Data, mimeType}.
    signal sendRequested(string text, var images)
    signal stopRequested()
    // The page picks an image and answers with finishPick(image or null); until then "+" waits.
    signal pickRequested()

    property var pendingImage: null
    property bool picking: false
    readonly property bool hasText: field.text.trim() !== ""
    readonly property bool canAct: busy || hasText || pendingImage !== null
    property alias field: field

    function submit() {
        const text = field.text.trim();
        if (busy || (text === "" && pendingImage === null))
            return;
        const images = pendingImage !== null ? [pendingImage] : [];
        field.clear();
        pendingImage = null;
        root.sendRequested(text, images);
        field.forceActiveFocus();
    }

    function pick() {
        if (picking)
            return;
        picking = true;
        root.pickRequested();
    }
    // What the pick the composer asked for brought: {base64Data, mimeType}, or null for nothing.
    function finishPick(image) {
        if (image)
            pendingImage = image;
        picking = false;
    }

    implicitHeight: column.implicitHeight + 16
    radius: 22
    color: Theme.raised
    border.width: field.activeFocus ? 2 : 1 // whole pixels: a fractional ring renders unevenly
    border.color: field.activeFocus ? Theme.accent : Theme.outline

    Shadow {
        target: root
        z: -1
        visible: Theme.hasShadows && field.activeFocus
        strength: 1.4
    }

    Column {
        id: column
        anchors.fill: parent
        anchors.margins: 8
        topPadding: pending.active ? 4 : 0
        spacing: 8

        // The pending image, or a spinner while one is being picked: built, and its types read, while it shows.
        Loader {
            id: pending
            active: root.pendingImage !== null || root.picking
            visible: active
            x: 6
            source: "PendingImage.qml"
            onLoaded: {
                item.image = Qt.binding(() => root.pendingImage);
                item.picking = Qt.binding(() => root.picking);
                item.removed.connect(() => root.pendingImage = null);
            }
        }

        // The field between "+" and the round button, all three on the bottom line as the field grows.
        Item {
            width: parent.width
            height: Math.max(attach.visible ? attach.height : 0, scroller.height, action.height)

            IconButton {
                id: attach
                visible: !root.busy
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                enabled: !root.picking
                Accessible.description: enabled ? "" : "正在选图"
                iconName: "plus"
                tip: "加一张图"
                tint: Theme.inkSoft
                onClicked: root.pick()
            }

            T.ScrollView {
                id: scroller
                anchors.left: attach.visible ? attach.right : parent.left
                anchors.leftMargin: attach.visible ? 6 : 10
                anchors.right: action.left
                anchors.rightMargin: 6
                anchors.bottom: parent.bottom
                // One line when empty, growing with the text up to six lines, then scrolling.
                implicitHeight: Math.min(field.implicitHeight, field.lineHeightPx * 6 + field.topPadding + field.bottomPadding)
                T.ScrollBar.vertical: TaviScrollBar {
                    parent: scroller
                    x: scroller.width - width
                    y: scroller.topPadding
                    height: scroller.availableHeight
                }

                T.TextArea {
                    id: field
                    readonly property real lineHeightPx: Math.ceil(fontMetrics.lineSpacing)
                    implicitWidth: Math.max(contentWidth, placeholder.implicitWidth) + leftPadding + rightPadding
                    implicitHeight: Math.max(contentHeight, placeholder.implicitHeight) + topPadding + bottomPadding
                    placeholderText: root.hint !== "" ? root.hint : "说点什么…"
                    placeholderTextColor: Theme.inkFaint
                    color: Theme.ink
                    selectionColor: Theme.accentSoft
                    selectedTextColor: Theme.ink
                    font.family: Theme.sansFamily
                    font.pixelSize: 15 * Theme.textScale
                    wrapMode: TextEdit.Wrap
                    topPadding: 8
                    bottomPadding: 8
                    leftPadding: 2
                    rightPadding: 2
                    Accessible.role: Accessible.EditableText
                    Accessible.name: placeholderText

                    // What an empty field says; the field itself tells a reader (its name).
                    Text {
                        id: placeholder
                        x: field.leftPadding
                        y: field.topPadding
                        width: field.width - field.leftPadding - field.rightPadding
                        text: field.placeholderText
                        font: field.font
                        color: field.placeholderTextColor
                        elide: Text.ElideRight
                        visible: field.length === 0 && field.preeditText === ""
                        Accessible.ignored: true
                    }

                    FontMetrics {
                        id: fontMetrics
                        font: field.font
                    }

                    // Enter alone sends; with any modifier it reaches the field (Shift+Enter breaks the line).
                    Keys.onPressed: event => {
                        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                            return;
                        const mods = event.modifiers & ~Qt.KeypadModifier;
                        if (mods !== Qt.NoModifier)
                            return;
                        event.accepted = true;
                        root.submit();
                    }
                }
            }

            T.AbstractButton {
                id: action
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                implicitWidth: 38
                implicitHeight: 38
                enabled: root.canAct
                focusPolicy: Qt.TabFocus
                Accessible.role: Accessible.Button
                Accessible.onPressAction: if (enabled) clicked()
                Accessible.name: root.busy ? "停止" : "发送"
                // Nothing reports a disabled state to a reader, so the button says why it does nothing.
                Accessible.description: enabled ? "" : root.picking ? "正在选图" : "先写点什么"
                onClicked: root.busy ? root.stopRequested() : root.submit()

                background: Rectangle {
                    radius: width / 2
                    color: action.enabled ? Theme.brand : Theme.hairline
                    Behavior on color { ColorAnimation { duration: Theme.fast } }
                }
                contentItem: Item {
                    TaviIcon {
                        anchors.centerIn: parent
                        width: 20
                        height: 20
                        name: root.busy ? "stop" : "send"
                        color: action.enabled ? Theme.onBrand : Theme.inkFaint
                        scale: 1
                        Behavior on name {
                            SequentialAnimation {
                                NumberAnimation { target: parent; property: "scale"; to: 0.6; duration: Theme.fast / 2 }
                                PropertyAction {}
                                NumberAnimation { target: parent; property: "scale"; to: 1; duration: Theme.fast / 2 }
                            }
                        }
                    }
                }
            }
        }
    }
}
