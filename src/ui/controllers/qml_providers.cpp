/*
 * Carries calls from QML to the providers' coroutines and their results back. Each method starts
 * the base class's coroutine, converting the arguments where QML's types differ, and wraps the
 * task in qmlTask with a label for reportFailures. Images make a round trip: prepareImage resolves
 * to a map, and send and resend read such maps back through imageParts, so both ends must keep the
 * same two keys.
 */
#include "qml_providers.h"

#include "controllers/task_owner.h"
#include "core/util/error_text.h"
#include "core/util/log.h"
#include "services/image/image_intake.h"
#include "services/image/image_prep.h"

#include <QVariantMap>

namespace tavi {

namespace {

// T is deduced from the provider's task, so one wrapper serves every result type. The task is
// taken by value and moved on, since a QCoro task cannot be copied.
template <typename T>
QCoro::QmlTask qmlTask(QCoro::Task<T> task, QString what) {
    return QCoro::QmlTask(reportFailures(std::move(task), std::move(what)));
}

// Keeps order and count. A missing key, or an element that is no map, becomes an empty string in
// its part; nothing is dropped or rejected here.
QList<ImagePart> imageParts(const QVariantList& images) {
    QList<ImagePart> parts;
    for (const QVariant& v : images) {
        const QVariantMap map = v.toMap();
        parts.append(ImagePart{map.value(QStringLiteral("base64Data")).toString(),
                               map.value(QStringLiteral("mimeType")).toString()});
    }
    return parts;
}

// The path is taken by value because the coroutine suspends at co_await: a reference to the
// temporary string prepareImage passes would dangle by the time it resumes.
QCoro::Task<QVariantMap> preparePicked(QString path) {
    // Built at the first pick, on this (the main) thread, as the preparer asks.
    static const auto preparer = std::make_shared<const ChatImagePreparer>();
    const ImageIntake intake(preparer);
    try {
        const ImagePart part = co_await intake.prepare(path);
        co_return QVariantMap{{QStringLiteral("base64Data"), part.base64Data},
                              {QStringLiteral("mimeType"), part.mimeType}};
    } catch (const ImageIntakeException& e) {
        // This message reaches the page as it stands. Other standard exceptions put their text in
        // the log only, and the page gets a fixed sentence.
        co_return QVariantMap{{QStringLiteral("error"), e.message()}};
    } catch (const std::exception& e) {
        debugLog(lcPick, QStringLiteral("[pick] 选图失败：") + tavi::errorText(e));
        co_return QVariantMap{{QStringLiteral("error"), QStringLiteral("选图出了点问题，再试一次。")}};
    }
}

} // namespace

QCoro::QmlTask QmlChatProvider::send(const QString& text, const QVariantList& images) {
    return qmlTask(ChatProvider::send(text, imageParts(images)), QStringLiteral("[chat] 发送"));
}
// The base class must be named: a plain retry() would find this method itself, whose QmlTask is
// not the Task that qmlTask takes. The same holds for the other wrappers.
QCoro::QmlTask QmlChatProvider::retry() {
    return qmlTask(ChatProvider::retry(), QStringLiteral("[chat] 重试"));
}
QCoro::QmlTask QmlChatProvider::regenerate() {
    return qmlTask(ChatProvider::regenerate(), QStringLiteral("[chat] 重新生成"));
}
QCoro::QmlTask QmlChatProvider::resend(const QString& id, const QString& text, const QVariantList& images) {
    return qmlTask(ChatProvider::resend(id, text, imageParts(images)), QStringLiteral("[chat] 改一改"));
}
QCoro::QmlTask QmlChatProvider::clear() {
    return qmlTask(ChatProvider::clear(), QStringLiteral("[chat] 清空对话"));
}
// toLocalFile is empty for a URL that is not a local file, so such a URL goes on as its full text
// instead of an empty path.
QCoro::QmlTask QmlChatProvider::prepareImage(const QUrl& file) {
    return qmlTask(preparePicked(file.isLocalFile() ? file.toLocalFile() : file.toString()),
                   QStringLiteral("[pick] 选图"));
}

QCoro::QmlTask QmlSettingsProvider::selectProvider(const QString& id) {
    return qmlTask(SettingsProvider::selectProvider(id), QStringLiteral("切换服务商"));
}
// The label names only the action; the key is not part of it.
QCoro::QmlTask QmlSettingsProvider::saveApiKey(const QString& key) {
    return qmlTask(SettingsProvider::saveApiKey(key), QStringLiteral("保存 Key"));
}
QCoro::QmlTask QmlSettingsProvider::clearApiKey() {
    return qmlTask(SettingsProvider::clearApiKey(), QStringLiteral("清除 Key"));
}
QCoro::QmlTask QmlSettingsProvider::setModel(const QString& name) {
    return qmlTask(SettingsProvider::setModel(name), QStringLiteral("保存模型"));
}
QCoro::QmlTask QmlSettingsProvider::setBaseUrl(const QString& url) {
    return qmlTask(SettingsProvider::setBaseUrl(url), QStringLiteral("保存地址"));
}
// The value goes on as QML gave it; no range is applied at this step.
QCoro::QmlTask QmlSettingsProvider::setTemperature(double value) {
    return qmlTask(SettingsProvider::setTemperature(value), QStringLiteral("保存温度"));
}
QCoro::QmlTask QmlSettingsProvider::setStreamReasoning(bool value) {
    return qmlTask(SettingsProvider::setStreamReasoning(value), QStringLiteral("保存思考显示"));
}
QCoro::QmlTask QmlSettingsProvider::setPersonaOverride(const QString& text) {
    return qmlTask(SettingsProvider::setPersonaOverride(text), QStringLiteral("保存人设"));
}
QCoro::QmlTask QmlSettingsProvider::resetPersona() {
    return qmlTask(SettingsProvider::resetPersona(), QStringLiteral("恢复人设"));
}

QCoro::QmlTask QmlPresenceProvider::setCloseToTray(bool value) {
    return qmlTask(PresenceProvider::setCloseToTray(value), QStringLiteral("保存关窗口时留在托盘"));
}
QCoro::QmlTask QmlPresenceProvider::setLaunchAtLogin(bool value) {
    return qmlTask(PresenceProvider::setLaunchAtLogin(value), QStringLiteral("保存开机时启动"));
}

QCoro::QmlTask QmlMemoryProvider::load() {
    return qmlTask(MemoryProvider::load(), QStringLiteral("读取记忆"));
}
// Each call makes a task of its own; this wrapper neither queues nor cancels an earlier search.
QCoro::QmlTask QmlMemoryProvider::search(const QString& text) {
    return qmlTask(MemoryProvider::search(text), QStringLiteral("搜索记忆"));
}
QCoro::QmlTask QmlMemoryProvider::clearSearch() {
    return qmlTask(MemoryProvider::clearSearch(), QStringLiteral("清除搜索"));
}
QCoro::QmlTask QmlMemoryProvider::remove(const QString& id) {
    return qmlTask(MemoryProvider::remove(id), QStringLiteral("删除记忆"));
}

QCoro::QmlTask QmlSkillsProvider::reload() {
    return qmlTask(SkillsProvider::reload(), QStringLiteral("重新读取技能"));
}

// The policy arrives as the enum, already converted from QML's value, so no parsing is needed
// here.
QCoro::QmlTask QmlToolsProvider::setPolicy(const QString& tool, ToolPolicy policy) {
    return qmlTask(ToolsProvider::setPolicy(tool, policy), QStringLiteral("[tool] 设置工具权限"));
}

QCoro::QmlTask QmlBrowserProvider::close() {
    return qmlTask(BrowserProvider::close(), QStringLiteral("[browser] 关闭浏览器"));
}

} // namespace tavi
