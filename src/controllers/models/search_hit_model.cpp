/*
 * Serves search hits as read-only rows, swapped as a whole by setHits(). The time text comes from
 * ConversationListModel::timeText(), so hits and conversations word their times alike, measured
 * from the moment stored with the hits.
 */
#include "controllers/models/search_hit_model.h"

#include "controllers/models/conversation_list_model.h"

#include <QVariantList>

namespace tavi {

int SearchHitModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_hits.size());
}

QVariant SearchHitModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SearchHit& h = m_hits.at(index.row());
    switch (role) {
    case ConversationIdRole:
        return h.conversationId;
    case MessageIdRole:
        return h.messageId;
    case Qt::DisplayRole:
    case TitleRole:
        return h.conversationTitle;
    case TimeRole:
        return ConversationListModel::timeText(h.createdAt, m_now);
    case FromUserRole:
        return h.role == QLatin1String("user");
    case SnippetRole:
        return h.snippet;
    // The pairs are flattened into one list for QML: marks (3, 2) and (10, 4) become [3, 2, 10,
    // 4], so a reader steps through it by two.
    case MarksRole: {
        QVariantList marks;
        for (const auto& [start, length] : h.marks)
            marks << start << length;
        return marks;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> SearchHitModel::roleNames() const {
    return {{ConversationIdRole, "conversationId"},
            {MessageIdRole, "messageId"},
            {TitleRole, "title"},
            {TimeRole, "time"},
            {FromUserRole, "fromUser"},
            {SnippetRole, "snippet"},
            {MarksRole, "marks"}};
}

void SearchHitModel::setHits(const QList<SearchHit>& hits, const QDateTime& now) {
    beginResetModel();
    m_hits = hits;
    // Set inside the reset, since views read the time role again once it ends.
    m_now = now;
    endResetModel();
}

} // namespace tavi

#include "moc_search_hit_model.cpp"
