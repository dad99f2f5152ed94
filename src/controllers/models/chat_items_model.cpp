#include "controllers/models/chat_items_model.h"

#include <QVariantMap>

namespace tavi {

namespace {

QVariantList imagesOf(const QList<ImagePart>& images) {
    QVariantList out;
    for (const ImagePart& image : images)
        out.append(QVariantMap{{QStringLiteral("base64Data"), image.base64Data},
                               {QStringLiteral("mimeType"), image.mimeType},
                               {QStringLiteral("dataUrl"), image.dataUrl()}});
    return out;
}

QVariantList toolsOf(const QList<ToolTrace>& tools) {
    QVariantList out;
    for (const ToolTrace& t : tools) {
        QVariantMap map{{QStringLiteral("id"), t.call.id},
                        {QStringLiteral("name"), t.call.name},
                        {QStringLiteral("arguments"), dumpJsonText(t.call.arguments)},
                        {QStringLiteral("done"), t.result.has_value()},
                        {QStringLiteral("ok"), t.result ? t.result->ok : false},
                        {QStringLiteral("content"), t.result ? t.result->content : QString()}};
        map.insert(QStringLiteral("elapsedMs"),
                   t.elapsed ? QVariant::fromValue<qint64>(t.elapsed->count()) : QVariant());
        out.append(map);
    }
    return out;
}

} // namespace

int ChatItemsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant ChatItemsModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ChatItem& item = m_items.at(index.row());
    if (role == IdRole)
        return chatItemId(item);
    if (const auto* user = std::get_if<UserItem>(&item)) {
        switch (role) {
        case KindRole:
            return QStringLiteral("user");
        case Qt::DisplayRole:
        case TextRole:
            return user->text;
        case ImagesRole:
            return imagesOf(user->images);
        case IsEmptyRole:
            return user->text.isEmpty() && user->images.isEmpty();
        default:
            return {};
        }
    }
    const auto& reply = std::get<AssistantItem>(item);
    switch (role) {
    case KindRole:
        return QStringLiteral("assistant");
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
        return toolsOf(reply.tools);
    case FinishReasonRole:
        return reply.finishReason ? QVariant(*reply.finishReason) : QVariant();
    case WasTruncatedRole:
        return reply.wasTruncated();
    case IsEmptyRole:
        return reply.isEmpty();
    default:
        return {};
    }
}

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
            {IsEmptyRole, "isEmpty"}};
}

int ChatItemsModel::rowOf(const QString& id) const {
    for (int row = int(m_items.size()) - 1; row >= 0; --row) {
        if (chatItemId(m_items.at(row)) == id)
            return row;
    }
    return -1;
}

void ChatItemsModel::reset(const QList<ChatItem>& items) {
    beginResetModel();
    m_items = items;
    endResetModel();
}

void ChatItemsModel::append(const ChatItem& item) {
    const int row = int(m_items.size());
    beginInsertRows({}, row, row);
    m_items.append(item);
    endInsertRows();
}

void ChatItemsModel::truncate(int row) {
    const int last = int(m_items.size()) - 1;
    if (row < 0 || row > last)
        return;
    beginRemoveRows({}, row, last);
    m_items.erase(m_items.begin() + row, m_items.end());
    endRemoveRows();
}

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
    const bool wasEmpty = reply->isEmpty();
    reply->text.append(delta);
    _changed(row, wasEmpty ? QList<int>{TextRole, Qt::DisplayRole, IsEmptyRole}
                           : QList<int>{TextRole, Qt::DisplayRole});
}

void ChatItemsModel::appendReasoning(int row, const QString& delta) {
    AssistantItem* reply = _assistant(row);
    if (!reply || delta.isEmpty())
        return;
    const bool wasEmpty = reply->isEmpty();
    reply->reasoning.append(delta);
    _changed(row, wasEmpty ? QList<int>{ReasoningRole, IsEmptyRole} : QList<int>{ReasoningRole});
}

void ChatItemsModel::addTool(int row, const ToolTrace& trace) {
    AssistantItem* reply = _assistant(row);
    if (!reply)
        return;
    reply->tools.append(trace);
    _changed(row, {ToolsRole, IsEmptyRole});
}

const ToolTrace* ChatItemsModel::finishTool(int row, const QString& callId, const ToolTrace::Result& result,
                                            std::optional<std::chrono::milliseconds> elapsed) {
    AssistantItem* reply = _assistant(row);
    if (!reply)
        return nullptr;
    // The call still running: a service may reuse an id in a later round, and that answer belongs to the new
    // call, not to the finished one listed earlier.
    for (ToolTrace& trace : reply->tools) {
        if (trace.call.id == callId && !trace.result) {
            trace.finish(result, elapsed);
            _changed(row, {ToolsRole});
            return &trace;
        }
    }
    return nullptr;
}

void ChatItemsModel::endReply(int row, const QString& finishReason) {
    AssistantItem* reply = _assistant(row);
    if (!reply)
        return;
    reply->streaming = false;
    reply->finishReason = finishReason;
    _changed(row, {StreamingRole, FinishReasonRole, WasTruncatedRole});
}

} // namespace tavi
