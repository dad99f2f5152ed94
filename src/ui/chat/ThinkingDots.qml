import QtQuick
import Tavi.Theme

// Three dots pulsing in turn while a reply has produced nothing yet: each brightens over 40 % of a
// 1200 ms period and fades over the rest, a third of a period after the one before it.
Row {
    id: root

    property color color: Theme.muted
    property real clock: 0

    function dotOpacity(p) {
        const v = p < 0.4 ? p / 0.4 : 1 - (p - 0.4) / 0.6;
        return 0.25 + 0.75 * Math.max(0, Math.min(1, v));
    }

    spacing: 5
    Accessible.role: Accessible.Animation
    Accessible.name: "正在想"

    NumberAnimation on clock {
        from: 0
        to: 1
        duration: 1200
        loops: Animation.Infinite
        running: root.visible
    }

    Repeater {
        model: 3
        Rectangle {
            required property int index
            width: 7
            height: 7
            radius: 3.5
            color: root.color
            opacity: root.dotOpacity((root.clock + index / 3) % 1)
        }
    }
}
