import QtQuick
import Tavi.Theme
import Tavi.Pages

// Five dots; dot i is in the accent colour when the importance is at least i.
Row {
    id: root

    property int importance: 0

    spacing: 3
    Accessible.role: Accessible.Indicator
    Accessible.name: "重要程度 " + importance

    Repeater {
        model: 5
        Rectangle {
            required property int index
            width: 6
            height: 6
            radius: 3
            color: root.importance >= index + 1 ? Theme.accent : Theme.outline
        }
    }
}
