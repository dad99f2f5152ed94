import QtQuick
import QtQuick.Dialogs
import Tavi.Chat
import Tavi.Controllers

// The system's open dialog for a conversation exported as JSON; what came of it is `reported`.
FileDialog {
    id: dialog

    signal reported(string message)

    title: "导入对话"
    acceptLabel: "导入"
    rejectLabel: "取消"
    currentFolder: FilePicking.documentsFolder
    nameFilters: ["Tavi 导出的 JSON (*.json)"]
    onAccepted: dialog.reported(ConversationsProvider.importFrom(selectedFile))
}
