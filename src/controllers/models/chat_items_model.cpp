/*
 * Keeps the rows of the chat page and serves them to the view by role. itemsOf folds stored
 * messages into rows, while the append, add, finish and end methods grow a live reply in place.
 * Tool lists and streamed text are also offered as child objects, made at the first request in
 * data() and kept by the reply's id. A change is therefore written to m_items first and then
 * passed on to the view and to those child objects that already exist.
 */
#include "controllers/models/chat_items_model.h"

#include "core/agent/agent_loop.h"
#include "core/markdown/markdown_text.h"

#include <QHash>

#include <QLocale>
#include <QVariantMap>

namespace tavi {

namespace {

const QString kResultMissing = QStringLiteral("这次调用的结果没留在记录里");

// Tool answers get no row of their own, since itemsOf shows them inside the reply that made the
// call. An assistant message of nothing but blanks is skipped too, unless it carries calls.
bool isVisible(const ChatMessage& m) {
    switch (m.role) {
    case Role::user:
        return true;
    case Role::assistant:
        return !m.content.trimmed().isEmpty() || !m.reasoning.value_or(QString()).trimmed().isEmpty() ||
               m.hasToolCalls();
    default:
        return false;
    }
}

// Expects only messages that isVisible let through: whatever is not from the user becomes a reply.
// A complete answer is left without a finish reason, so it does not count as truncated.
ChatItem toItem(const ChatMessage& m) {
    if (m.role == Role::user)
        return UserItem{m.id, m.content, m.images};
    AssistantItem reply;
    reply.id = m.id;
    reply.text = m.content;
    reply.reasoning = m.reasoning.value_or(QString());
    reply.streaming = false;
    // An answer that never reached its end reads back as the page showed it while it was cut off.
    if (m.incomplete)
        reply.finishReason = FinishReason::Incomplete;
    reply.promptTokens = m.promptTokens;
    reply.completionTokens = m.completionTokens;
    return reply;
}

} // namespace

// Works in two passes, because a tool's answer is a separate message from the one holding the
// call. The first pass indexes the answers by call id, and the second builds the rows and looks
// them up. If two answers share a call id, the later one replaces the earlier in the index. The
// pointers lead into `messages`, which stays unchanged throughout.
QList<ChatItem> ChatItemsModel::itemsOf(const QList<ChatMessage>& messages) {
    QHash<QString, const ChatMessage*> answers;
    for (const ChatMessage& m : messages) {
        if (m.role == tavi::Role::tool && m.toolCallId)
            answers.insert(*m.toolCallId, &m);
    }
    QList<ChatItem> items;
    for (const ChatMessage& m : messages) {
        if (!isVisible(m))
            continue;
        ChatItem item = toItem(m);
        if (auto* reply = std::get_if<AssistantItem>(&item); reply && m.hasToolCalls()) {
            for (const ToolCall& call : *m.toolCalls) {
                // Begins as a failure with the "missing" text, so a call without a stored answer
                // does not look as if it were still running. The duration is not part of a stored
                // message and stays absent.
                ToolTrace trace{call, ToolTrace::Result{false, kResultMissing}, std::nullopt};
                if (const ChatMessage* answer = answers.value(call.id)) {
                    // The tile shows a failure's reason as the tool gave it, without the prefix the model
                    // read.
                    const QString& prefix = AgentLoop::kToolFailurePrefix;
                    if (answer->toolFailed)
                        trace.result = ToolTrace::Result{false, answer->content.startsWith(prefix)
                                                                    ? answer->content.mid(prefix.size())
                                                                    : answer->content};
                    else
                        trace.result = ToolTrace::Result{true, answer->content};
                }
                reply->tools.append(trace);
            }
        }
        items.append(std::move(item));
    }
    return items;
}

namespace {

QVariantList imagesOf(const QList<ImagePart>& images) {
    QVariantList out;
    for (const ImagePart& image : images)
        out.append(QVariantMap{{QStringLiteral("base64Data"), image.base64Data},
                               {QStringLiteral("mimeType"), image.mimeType}});
    return out;
}

} // namespace

// The list is flat: a valid parent is a row, and rows have no children.
int ChatItemsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant ChatItemsModel::data(const QModelIndex& index, int role) const {
    // Refuses an invalid, foreign or out-of-range index, so the at() below gets an existing row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ChatItem& item = m_items.at(index.row());
    if (role == IdRole)
        return chatItemId(item);
    if (const auto* user = std::get_if<UserItem>(&item)) {
        switch (role) {
        case KindRole:
            return int(Kind::User);
        case Qt::DisplayRole:
        case TextRole:
            return user->text;
        case ImagesRole:
            return imagesOf(user->images);
        case IsEmptyRole:
            return user->text.isEmpty() && user->images.isEmpty();
        case PreviewRole:
            return previewOf(user->text);
        default:
            return {};
        }
    }
    const auto& reply = std::get<AssistantItem>(item);
    switch (role) {
    case KindRole:
        return int(Kind::Assistant);
    case Qt::DisplayRole:
    case TextRole:
        return reply.text;
    case ImagesRole:
        return QVariantList();
    case ReasoningRole:
        return reply.reasoning;
    case StreamingRole:
        return reply.streaming;
    case ToolsRole:
        // Handed out as a QObject pointer that stays the same for the reply's life, so new calls
        // reach the view through that model and ToolsRole is not announced again.
        return QVariant::fromValue<QObject*>(_toolsOf(reply));
    case FinishReasonRole:
        // An invalid QVariant stands for "no reason known", which keeps it apart from the enum
        // value 0.
        return reply.finishReason ? QVariant(int(*reply.finishReason)) : QVariant();
    case WasTruncatedRole:
        return reply.wasTruncated();
    case IsEmptyRole:
        return reply.isEmpty();
    case HasTextRole:
        return !reply.text.isEmpty();
    case TextFeedRole:
        return QVariant::fromValue<QObject*>(_feedOf(reply, &AssistantItem::text, m_textFeeds));
    case ReasoningFeedRole:
        return QVariant::fromValue<QObject*>(_feedOf(reply, &AssistantItem::reasoning, m_reasoningFeeds));
    case HasReasoningRole:
        return !markdown::trimmed(reply.reasoning).isEmpty();
    case PreviewRole:
        return previewOf(reply.text);
    case UsageTextRole:
        // The counts are still being summed over the rounds while the reply streams, so they are
        // held back until endReply announces this role.
        return reply.streaming ? QString() : usageText(reply);
    default:
        return {};
    }
}

// This table replaces the default names, so delegates read the text as "text", while DisplayRole
// remains for callers that ask by number.
QHash<int, QByteArray> ChatItemsModel::roleNames() const {
    return {{IdRole, "itemId"},
            {KindRole, "kind"},
            {TextRole, "text"},
            {ImagesRole, "images"},
            {ReasoningRole, "reasoning"},
            {StreamingRole, "streaming"},
            {ToolsRole, "tools"},
            {FinishReasonRole, "finishReason"},
            {WasTruncatedRole, "wasTruncated"},
            {IsEmptyRole, "isEmpty"},
            {HasTextRole, "hasText"},
            {TextFeedRole, "textFeed"},
            {ReasoningFeedRole, "reasoningFeed"},
            {HasReasoningRole, "hasReasoning"},
            {PreviewRole, "preview"},
            {UsageTextRole, "usageText"}};
}

QString ChatItemsModel::previewOf(const QString& text) {
    // A little more than the length before simplifying, so runs of white space do not shorten it much.
    QString head = text.left(kPreviewLength * 2).simplified();
    // The second test catches text beyond the part looked at. With a limit of 10, a 25-character
    // text whose first 20 simplify to 8 still gets the ellipsis after those 8, because more
    // follows.
    if (head.size() > kPreviewLength || text.size() > kPreviewLength * 2)
        head = head.left(kPreviewLength) + QChar(0x2026);
    return head;
}

// Empty when neither count is known; a single unknown one shows as a question mark. 12345 prompt
// tokens without a completion count give "输入 12,345 · 输出 ?".
QString ChatItemsModel::usageText(const AssistantItem& reply) {
    if (!reply.promptTokens && !reply.completionTokens)
        return {};
    // Grouped by thousands the way the figures are usually read, whatever the system's locale.
    const QLocale grouped(QLocale::English, QLocale::UnitedStates);
    const auto figure = [&](const std::optional<std::int64_t>& n) {
        return n ? grouped.toString(qlonglong(*n)) : QStringLiteral("?");
    };
    return QStringLiteral("输入 ") + figure(reply.promptTokens) + QStringLiteral(" · 输出 ") +
           figure(reply.completionTokens);
}

QString ChatItemsModel::textAt(int row) const {
    if (row < 0 || row >= m_items.size())
        return {};
    return std::visit([](const auto& item) { return item.text; }, m_items.at(row));
}

// Searches from the end, where the reply being streamed usually is, so the feeds' repeated lookups
// stay short. An unknown id gives -1, which assistantAt turns into null.
int ChatItemsModel::rowOf(const QString& id) const {
    for (int row = int(m_items.size()) - 1; row >= 0; --row) {
        if (chatItemId(m_items.at(row)) == id)
            return row;
    }
    return -1;
}

void ChatItemsModel::reset(const QList<ChatItem>& items) {
    beginResetModel();
    // Must run before the list is replaced, since it reads the ids of the outgoing rows.
    _dropRowObjects(0);
    m_items = items;
    _countUsers();
    endResetModel();
}

void ChatItemsModel::append(const ChatItem& item) {
    const int row = int(m_items.size());
    beginInsertRows({}, row, row);
    m_items.append(item);
    // Counted before endInsertRows, so whoever reacts to the inserted row finds the new count.
    if (std::holds_alternative<UserItem>(item))
        ++m_userItems;
    endInsertRows();
}

// Removes `row` and everything after it: with five items, truncate(3) takes away rows 3 and 4. A
// row out of range does nothing, which covers the empty list too, where `last` is -1.
void ChatItemsModel::truncate(int row) {
    const int last = int(m_items.size()) - 1;
    if (row < 0 || row > last)
        return;
    beginRemoveRows({}, row, last);
    // The ids are needed to find the child objects, so this comes before the erase.
    _dropRowObjects(row);
    m_items.erase(m_items.begin() + row, m_items.end());
    _countUsers();
    endRemoveRows();
}

void ChatItemsModel::_countUsers() {
    m_userItems = 0;
    for (const ChatItem& item : m_items)
        m_userItems += std::holds_alternative<UserItem>(item) ? 1 : 0;
}

ToolTraceModel* ChatItemsModel::_toolsOf(const AssistantItem& reply) const {
    // The reference points at the hash's own slot, null when the id is new, so the assignment
    // below also stores the model. It is a child of this list and goes with it at the latest.
    ToolTraceModel*& model = m_toolModels[reply.id];
    if (!model) {
        model = new ToolTraceModel(const_cast<ChatItemsModel*>(this));
        // Copies the calls made so far; addTool and finishTool keep the copy in step from here on.
        model->reset(reply.tools);
    }
    return model;
}

TextFeed* ChatItemsModel::_feedOf(const AssistantItem& reply, QString AssistantItem::*field,
                                  QHash<QString, TextFeed*>& feeds) const {
    TextFeed*& feed = feeds[reply.id];
    if (!feed) {
        const QString id = reply.id;
        // The feed looks its text up by id each time instead of keeping a row or a pointer, as
        // rows can be removed and the list can move its items when it grows. Once the reply is
        // gone it reads as empty.
        feed = new TextFeed(
            [this, id, field] {
                const AssistantItem* item = assistantAt(rowOf(id));
                return item ? item->*field : QString();
            },
            const_cast<ChatItemsModel*>(this));
    }
    return feed;
}

void ChatItemsModel::_dropRowObjects(int fromRow) {
    // A delegate may still hold these until the view catches up, hence deleteLater.
    for (int row = fromRow; row < m_items.size(); ++row) {
        // take() also clears the hash entry, so a later row with the same id gets fresh objects
        // and not ones about to be deleted.
        const QString id = chatItemId(m_items.at(row));
        if (ToolTraceModel* model = m_toolModels.take(id))
            model->deleteLater();
        for (auto* feeds : {&m_textFeeds, &m_reasoningFeeds}) {
            if (TextFeed* feed = feeds->take(id))
                feed->deleteLater();
        }
    }
}

// Null for a row out of range or a user's message, which is how the changing methods below come to
// ignore such rows. The pointer holds only until the list itself changes.
AssistantItem* ChatItemsModel::_assistant(int row) {
    if (row < 0 || row >= m_items.size())
        return nullptr;
    return std::get_if<AssistantItem>(&m_items[row]);
}

const AssistantItem* ChatItemsModel::assistantAt(int row) const {
    if (row < 0 || row >= m_items.size())
        return nullptr;
    return std::get_if<AssistantItem>(&m_items.at(row));
}

void ChatItemsModel::_changed(int row, const QList<int>& roles) {
    const QModelIndex at = index(row);
    Q_EMIT dataChanged(at, at, roles);
}

void ChatItemsModel::appendText(int row, const QString& delta) {
    AssistantItem* reply = _assistant(row);
    if (!reply || delta.isEmpty())
        return;
    // Both flags are taken before the text grows, as they decide which roles change with this
    // piece.
    const bool wasEmpty = reply->isEmpty();
    const bool hadText = !reply->text.isEmpty();
    reply->text.append(delta);
    QList<int> roles{TextRole, Qt::DisplayRole};
    if (wasEmpty)
        roles << IsEmptyRole;
    // The preview is announced with the first piece and again by endReply, not in between. For
    // "Hel" then "lo" in a fresh reply, the first sends all five roles and the second just the two
    // for the text.
    if (!hadText)
        roles << HasTextRole << PreviewRole;
    _changed(row, roles);
    // After the row's own change, so a view shows the text's place before the text comes in.
    if (TextFeed* feed = m_textFeeds.value(reply->id))
        feed->grew();
}

void ChatItemsModel::appendReasoning(int row, const QString& delta) {
    AssistantItem* reply = _assistant(row);
    if (!reply || delta.isEmpty())
        return;
    // Views follow streaming reasoning through its feed, so a piece changes no role of its own: the row
    // changes only when it stops being empty or first holds more than white space. The check looks at the
    // edges of the text only (the first non-space character ends it), and at the piece until that happens.
    const bool wasEmpty = reply->isEmpty();
    const bool hadReasoning = !markdown::trimmed(reply->reasoning).isEmpty();
    reply->reasoning.append(delta);
    QList<int> roles;
    if (wasEmpty)
        roles << IsEmptyRole;
    // A first piece of "\n" announces only IsEmptyRole, a following "So" announces
    // HasReasoningRole, and later pieces leave the row alone.
    if (!hadReasoning && !markdown::trimmed(delta).isEmpty())
        roles << HasReasoningRole;
    if (!roles.isEmpty())
        _changed(row, roles);
    if (TextFeed* feed = m_reasoningFeeds.value(reply->id))
        feed->grew();
}

void ChatItemsModel::addTool(int row, const ToolTrace& trace) {
    AssistantItem* reply = _assistant(row);
    if (!reply)
        return;
    const bool wasEmpty = reply->isEmpty();
    // Goes into the item even when no tool model exists yet: _toolsOf copies the whole list when
    // one is asked for.
    reply->tools.append(trace);
    if (ToolTraceModel* model = m_toolModels.value(reply->id))
        model->append(trace);
    if (wasEmpty)
        _changed(row, {IsEmptyRole});
}

const ToolTrace* ChatItemsModel::finishTool(int row, const QString& callId, const ToolTrace::Result& result,
                                            std::optional<std::chrono::milliseconds> elapsed) {
    AssistantItem* reply = _assistant(row);
    if (!reply)
        return nullptr;
    // The call still running: a service may reuse an id in a later round, and that answer belongs to the new
    // call, not to the finished one listed earlier.
    for (int i = 0; i < reply->tools.size(); ++i) {
        ToolTrace& trace = reply->tools[i];
        // With two calls of id "a", the first finished, the loop passes over index 0 and fills
        // index 1. A second result for a call already finished finds nothing and gives null.
        if (trace.call.id == callId && !trace.result) {
            trace.finish(result, elapsed);
            if (ToolTraceModel* model = m_toolModels.value(reply->id))
                model->update(i, trace);
            // Points into the reply's own list, so it must not be kept across a later addTool or a
            // change of rows.
            return &trace;
        }
    }
    return nullptr;
}

void ChatItemsModel::endReply(int row, FinishReason finishReason) {
    AssistantItem* reply = _assistant(row);
    if (!reply)
        return;
    reply->streaming = false;
    reply->finishReason = finishReason;
    // Besides the end itself, this catches up on roles held back during streaming: the preview,
    // which went stale after the first piece, and the usage text.
    QList<int> roles{StreamingRole, FinishReasonRole, WasTruncatedRole, PreviewRole, UsageTextRole};
    if (!reply->reasoning.isEmpty())
        roles << ReasoningRole; // streamed without a change of its own
    _changed(row, roles);
}

void ChatItemsModel::addUsage(int row, std::optional<std::int64_t> promptTokens,
                              std::optional<std::int64_t> completionTokens) {
    AssistantItem* reply = _assistant(row);
    if (!reply || (!promptTokens && !completionTokens))
        return;
    // An absent count leaves the total as it was, so "unknown" does not become 0. Rounds of 100/20
    // and 150/none add up to 250/20.
    const auto add = [](std::optional<std::int64_t>& total, const std::optional<std::int64_t>& n) {
        if (n)
            total = total.value_or(0) + *n;
    };
    add(reply->promptTokens, promptTokens);
    add(reply->completionTokens, completionTokens);
    // During streaming the usage text reads as empty anyway, so only counts that arrive after the
    // end need announcing here.
    if (!reply->streaming)
        _changed(row, {UsageTextRole});
}

} // namespace tavi

#include "moc_chat_items_model.cpp"
