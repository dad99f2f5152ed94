import QtQuick
import Tavi.Theme
import Tavi.Widgets

// What a finished reply cost, beside its buttons ("输入 1,234 · 输出 567"); a reader hears it as the usage.
TaviText {
    leftPadding: 8
    color: Theme.inkFaint
    mono: true
    size: 11.5
    lineHeightFactor: 1.3
    wrapMode: Text.NoWrap
    Accessible.name: "用量：" + text
}
