import QtQuick
import Tavi.Theme
import Tavi.Widgets
import Tavi.Pages

// The small heading above a settings card.
TaviText {
    size: 13
    weight: 600
    lineHeightFactor: 1.3
    color: Theme.inkSoft
    leftPadding: 4
    topPadding: 18
    bottomPadding: 8
    Accessible.role: Accessible.Heading
}
