import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavi.Theme
import Tavi.Widgets
import Tavi.Pages

// Rewrites the persona: a multi-line field between 8 and 14 lines high that scrolls beyond, focused at once.
FormDialog {
    id: root

    readonly property alias editor: area
    readonly property alias box: scroller
    readonly property real lineHeight: metrics.lineSpacing
    signal saved(string text)

    function edit(text) {
        area.text = text;
        open();
    }

    title: "人设"
    preferredWidth: 560
    onOpened: {
        area.forceActiveFocus();
        area.cursorPosition = area.length;
    }
    onAccepted: {
        const text = area.text;
        area.clear();
        root.saved(text);
    }
    onRejected: area.clear()

    FontMetrics {
        id: metrics
        font: area.font
    }

    ScrollView {
        id: scroller
        Layout.fillWidth: true
        Layout.preferredHeight: Math.max(8 * root.lineHeight, Math.min(14 * root.lineHeight, area.contentHeight))
                                + area.topPadding + area.bottomPadding
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        background: Rectangle {
            radius: 12
            color: Theme.page
            border.width: area.activeFocus ? 1.5 : 1
            border.color: area.activeFocus ? Theme.brand : Theme.outline
        }

        TextArea {
            id: area
            width: scroller.availableWidth
            wrapMode: TextEdit.Wrap
            placeholderText: "留空就用出厂的。"
            placeholderTextColor: Theme.inkFaint
            verticalAlignment: TextEdit.AlignTop
            color: Theme.ink
            selectionColor: Theme.accentSoft
            selectedTextColor: Theme.ink
            selectByMouse: true
            font.family: Theme.sansFamily
            font.pixelSize: 14.5 * Theme.textScale
            padding: 12
            background: null
            Accessible.name: "人设"
            Accessible.description: placeholderText
        }
    }
}
