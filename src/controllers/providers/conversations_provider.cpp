/*
 * Keeps a conversation list, the open conversation's id and title, and the search hits in step
 * with two SQLite stores, and steers the chat when another conversation opens. Listing, renaming,
 * pinning, deleting and searching go through m_store, while m_messages knows which conversation is
 * open. refresh() rereads the list and derives the current id and title from it, either called
 * directly or through a zero-delay timer that the message store's listener starts. A switch has a
 * fixed order: stop the chat, move the message store, refresh, then let the chat show the result.
 */
#include "controllers/providers/conversations_provider.h"

#include "controllers/providers/chat_provider.h"
#include "core/util/exceptions.h"
#include "core/util/log.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tavi {

namespace {
// A URL without the file scheme has no local path, so its full text is handed to the Qt file
// classes instead.
QString pathOf(const QUrl& file) {
    return file.isLocalFile() ? file.toLocalFile() : file.toString();
}
} // namespace

ConversationsProvider::ConversationsProvider(std::shared_ptr<SqliteMessageStore> messages,
                                             std::shared_ptr<SqliteConversationStore> conversations,
                                             ChatProvider* chat, QObject* parent)
    : QObject(parent)
    , m_messages(std::move(messages))
    , m_store(std::move(conversations))
    , m_chat(chat)
    , m_list(this)
    , m_hits(this) {
    m_refresh.setSingleShot(true);
    // Zero delay means the read waits for the event loop, and starting a timer that is already
    // pending still gives a single timeout.
    m_refresh.setInterval(0);
    connect(&m_refresh, &QTimer::timeout, this, &ConversationsProvider::refresh);
    // The store is shared and can outlive this object, so the listener checks a QPointer rather
    // than capturing a bare this.
    QPointer<ConversationsProvider> self(this);
    m_messages->setChangeListener([self] {
        if (self)
            self->m_refresh.start();
    });
    refresh();
}

ConversationsProvider::~ConversationsProvider() {
    m_messages->setChangeListener(nullptr);
}

void ConversationsProvider::_fail(const QString& what, const std::exception& e) {
    debugLog(lcConversations, what + QStringLiteral("失败：") + tavi::errorText(e));
    Q_EMIT failed(what + QStringLiteral("没成功：") + tavi::errorText(e));
}

// Needs m_list filled first, because the title is looked up there. A conversation that has no row,
// such as a new one, keeps the default title.
void ConversationsProvider::_updateCurrent() {
    const QString id = m_messages->conversationId();
    QString title = QStringLiteral("新话题");
    const int row = m_list.rowOf(id);
    if (row >= 0)
        title = m_list.conversations().at(row).displayTitle();
    m_list.setCurrent(id);
    if (std::exchange(m_currentId, id) != id)
        Q_EMIT currentIdChanged();
    if (std::exchange(m_currentTitle, title) != title)
        Q_EMIT currentTitleChanged();
}

void ConversationsProvider::refresh() {
    // A direct call also covers a pending timed one, so the same list is not read twice.
    m_refresh.stop();
    try {
        m_list.setConversations(m_store->list());
        _updateCurrent();
    } catch (const std::exception& e) {
        _fail(QStringLiteral("读对话列表"), e);
    }
}

void ConversationsProvider::_afterSwitch() {
    refresh();
    if (m_chat)
        m_chat->showOpenConversation();
}

void ConversationsProvider::newConversation() {
    try {
        if (m_messages->conversationId().isEmpty())
            return; // the open one is new already
        if (m_chat)
            m_chat->stop(); // what streamed stays in the conversation it was said in
        m_messages->startNew();
        _afterSwitch();
    } catch (const std::exception& e) {
        _fail(QStringLiteral("开新话题"), e);
    }
}

void ConversationsProvider::open(const QString& id) {
    try {
        // Choosing the open conversation again does nothing, unless the chat is viewing past
        // messages; then it goes on, so that the chat shows the conversation afresh.
        if (id.isEmpty() || (id == m_messages->conversationId() && !(m_chat && m_chat->viewingPast())))
            return;
        // The clicked row may be stale. Checking before the chat is stopped leaves a running
        // answer alone when there is nothing to open.
        if (!m_store->find(id)) {
            refresh();
            Q_EMIT failed(QStringLiteral("这个对话已经不在了。"));
            return;
        }
        if (m_chat)
            m_chat->stop();
        m_messages->open(id);
        _afterSwitch();
    } catch (const std::exception& e) {
        _fail(QStringLiteral("打开对话"), e);
    }
}

// Unlike open(), this has no early return for the conversation already open, since the chat still
// has to move to the message.
void ConversationsProvider::openHit(const QString& conversationId, const QString& messageId) {
    try {
        if (!m_store->find(conversationId)) {
            refresh();
            Q_EMIT failed(QStringLiteral("这个对话已经不在了。"));
            return;
        }
        if (m_chat)
            m_chat->stop();
        m_messages->open(conversationId);
        // Only the list is refreshed here; _afterSwitch() would also call showOpenConversation(),
        // whose place showAround() takes below.
        refresh();
        if (m_chat)
            m_chat->showAround(messageId);
    } catch (const std::exception& e) {
        _fail(QStringLiteral("打开对话"), e);
    }
}

void ConversationsProvider::rename(const QString& id, const QString& title) {
    try {
        m_store->rename(id, title);
        // The change listener is set on m_messages, so an edit made through m_store is followed by
        // its own refresh. That also renews currentTitle when the open conversation was renamed.
        refresh();
    } catch (const std::exception& e) {
        _fail(QStringLiteral("改名"), e);
    }
}

void ConversationsProvider::setPinned(const QString& id, bool pinned) {
    try {
        m_store->setPinned(id, pinned);
        refresh();
    } catch (const std::exception& e) {
        _fail(pinned ? QStringLiteral("置顶") : QStringLiteral("取消置顶"), e);
    }
}

void ConversationsProvider::remove(const QString& id) {
    try {
        // Has to be read before the deletion, and the chat stopped before it too, while the
        // conversation still exists.
        const bool wasOpen = id == m_messages->conversationId();
        if (wasOpen && m_chat)
            m_chat->stop();
        m_store->remove(id);
        if (wasOpen) {
            m_messages->openLatest();
            _afterSwitch();
        } else {
            refresh();
        }
        // The hits may still point into the deleted conversation, so the last search is run again.
        if (!m_query.isEmpty())
            search(m_query);
    } catch (const std::exception& e) {
        _fail(QStringLiteral("删除对话"), e);
    }
}

void ConversationsProvider::search(const QString& text) {
    const QString q = text.trimmed();
    try {
        // A blank text clears the hits without asking the store.
        m_hits.setHits(q.isEmpty() ? QList<SearchHit>() : m_store->search(q));
    } catch (const std::exception& e) {
        m_hits.setHits({});
        _fail(QStringLiteral("搜索"), e);
    }
    // The query is taken over even when the search failed, so the page shows no hits under the new
    // text rather than old hits under it. " tea " is kept as "tea", and searching "tea" next emits
    // no queryChanged.
    if (std::exchange(m_query, q) != q)
        Q_EMIT queryChanged();
}

QString ConversationsProvider::exportText(const QString& id, Format format) {
    const std::optional<Conversation> conversation = m_store->find(id);
    if (!conversation)
        throw TaviException(QStringLiteral("没有这个对话：") + id);
    const QList<ChatMessage> messages = m_messages->allOf(id);
    if (format == Format::Json)
        return dumpJsonText(conversation_export::toJson(*conversation, messages));
    return conversation_export::toMarkdown(*conversation, messages);
}

// Stores and lists the conversation but does not open it; importFrom() does that. A parse failure
// throws before anything is inserted.
QString ConversationsProvider::importText(const QByteArray& bytes) {
    const conversation_export::Imported imported = conversation_export::fromJson(bytes);
    const QString id =
        m_messages->insertConversation(imported.conversation.title, imported.conversation.createdAt,
                                       imported.conversation.pinned, imported.messages);
    refresh();
    return id;
}

QString ConversationsProvider::exportTo(const QString& id, const QUrl& file, Format format) {
    try {
        QString text = exportText(id, format);
        if (!text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        // QSaveFile writes to a temporary file and replaces the target only in commit(), so a
        // failed export leaves an existing file as it was. The chain stops at the first step that
        // fails, and errorString() then describes that step.
        QSaveFile out(pathOf(file));
        if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0 || !out.commit())
            return QStringLiteral("导出没成功：") + out.errorString();
        return QStringLiteral("已导出到 ") + QFileInfo(pathOf(file)).fileName();
    } catch (const std::exception& e) {
        debugLog(lcConversations, QStringLiteral("导出失败：") + tavi::errorText(e));
        return QStringLiteral("导出没成功：") + tavi::errorText(e);
    }
}

QString ConversationsProvider::importFrom(const QUrl& file) {
    QFile in(pathOf(file));
    // An export holds its pictures as text; anything far larger than that is not one.
    constexpr qint64 kMaxImport = 512ll * 1024 * 1024;
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("导入不了：") + in.errorString() + QStringLiteral("。");
    // Checked before readAll(), so an oversized file is never loaded into memory. The limit is
    // 536870912 bytes, and a file of exactly that size still passes.
    if (in.size() > kMaxImport)
        return QStringLiteral("导入不了：文件太大。");
    try {
        const QString id = importText(in.readAll());
        // The chat is stopped only once the import has succeeded, so a bad file does not cut off a
        // streaming answer.
        if (m_chat)
            m_chat->stop();
        m_messages->open(id);
        _afterSwitch();
        // _afterSwitch() has refreshed m_currentTitle by now, so it names the imported
        // conversation.
        return QStringLiteral("已导入「") + m_currentTitle + QStringLiteral("」");
    } catch (const TaviException& e) {
        // This message goes to the page without the prefix that other exceptions get.
        return e.message();
    } catch (const std::exception& e) {
        debugLog(lcConversations, QStringLiteral("导入失败：") + tavi::errorText(e));
        return QStringLiteral("导入不了：") + tavi::errorText(e);
    }
}

QString ConversationsProvider::suggestedFileName(const QString& id, Format format) const {
    QString name;
    const int row = m_list.rowOf(id);
    if (row >= 0)
        name = m_list.conversations().at(row).displayTitle();
    // Only characters that are safe in a file name on every desktop.
    static const QString kUnsafe = QStringLiteral("\\/:*?\"<>|");
    QString safe;
    for (QChar c : name) {
        // Control characters are replaced as well: "a/b?" becomes "a_b_".
        if (c.unicode() < 0x20 || kUnsafe.contains(c))
            safe += QLatin1Char('_');
        else
            safe += c;
    }
    safe = safe.trimmed();
    if (safe.endsWith(QStringLiteral("…")))
        safe.chop(1);
    // A leading dot would make a hidden file on Unix desktops, so ".env" becomes "对话.env" before
    // the extension. An unknown id or an empty title ends up as just "对话" plus the extension.
    if (safe.isEmpty() || safe.startsWith(QLatin1Char('.')))
        safe = QStringLiteral("对话") + safe;
    return safe + (format == Format::Json ? QStringLiteral(".json") : QStringLiteral(".md"));
}

} // namespace tavi

#include "moc_conversations_provider.cpp"
