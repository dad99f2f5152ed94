import QtQuick
import QtQuick.Dialogs
import Tavi.Chat
import Tavi.Controllers

// The system's save dialog for one conversation, as Markdown or JSON; what came of it is `reported`.
FileDialog {
    id: dialog

    property string conversationId: ""
    property int format: ConversationsProvider.Markdown
    signal reported(string message)

    title: "导出对话"
    fileMode: FileDialog.SaveFile
    acceptLabel: "导出"
    rejectLabel: "取消"
    currentFolder: FilePicking.documentsFolder
    defaultSuffix: format === ConversationsProvider.Json ? "json" : "md"
    nameFilters: format === ConversationsProvider.Json ? ["JSON (*.json)"] : ["Markdown (*.md)"]
    onAccepted: dialog.reported(ConversationsProvider.exportTo(conversationId, selectedFile, format))
}
