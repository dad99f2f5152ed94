import QtQuick
import QtQuick.Dialogs
import Tavi.Chat
import Tavi.Controllers

// The system's dialog for picking one image for the composer. `done` receives {base64Data, mimeType}, or null
// when nothing came of it; an image that cannot be sent is reported through `failed` first.
FileDialog {
    id: picker

    property var done: null
    signal failed(string message)

    title: "选一张图"
    acceptLabel: "打开"
    rejectLabel: "取消"
    currentFolder: FilePicking.startFolder
    nameFilters: ["图片 (*.png *.jpg *.jpeg *.webp *.gif *.bmp *.heic *.heif)"]
    onAccepted: {
        const finish = done;
        done = null;
        ChatProvider.prepareImage(selectedFile).then(function (result) {
            if (result && result.error !== undefined) {
                picker.failed(result.error);
                finish(null);
            } else {
                finish(result && result.base64Data ? result : null);
            }
        });
    }
    onRejected: {
        const finish = done;
        done = null;
        if (finish)
            finish(null);
    }
}
