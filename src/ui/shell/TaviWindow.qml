import QtQuick
import QtQuick.Templates as T
import Tavi.Theme
import Tavi.Shell

// The application window: title, size, and the shell.
T.ApplicationWindow {
    id: window

    readonly property alias shell: shell

    title: Theme.appTitle
    width: 1100
    height: 760
    minimumWidth: 380
    minimumHeight: 540
    visible: true
    color: Theme.page
    font.family: Theme.sansFamily

    AppShell {
        id: shell
        anchors.fill: parent
    }
}
