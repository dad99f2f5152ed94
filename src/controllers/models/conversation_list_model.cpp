/*
 * Serves conversation rows to a view and words their times relative to a stored "now".
 * setConversations() stores the rows together with that moment, and data() reads both, so a row's
 * time text stays as of the last setConversations() call. The open conversation is kept apart from
 * the rows as an id, so it may name a row that is not in the list.
 */
#include "controllers/models/conversation_list_model.h"

namespace tavi {

int ConversationListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

// The order of the tests matters: yesterday is tried before the year, so with now on 1 January, 31
// December still reads "昨天" and not a full date. Zero or negative times give an empty text.
QString ConversationListModel::timeText(std::int64_t ms, const QDateTime& now) {
    if (ms <= 0)
        return QString();
    const QDateTime then = QDateTime::fromMSecsSinceEpoch(ms);
    const QDate day = then.date(), today = now.date();
    if (day == today)
        return then.toString(QStringLiteral("HH:mm"));
    if (day == today.addDays(-1))
        return QStringLiteral("昨天");
    if (day.year() == today.year())
        return QString::number(day.month()) + QStringLiteral(" 月 ") + QString::number(day.day()) +
               QStringLiteral(" 日");
    return QString::number(day.year()) + QStringLiteral(" 年 ") + QString::number(day.month()) +
           QStringLiteral(" 月 ") + QString::number(day.day()) + QStringLiteral(" 日");
}

QVariant ConversationListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Conversation& c = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return c.displayTitle();
    case IdRole:
        return c.id;
    case TimeRole:
        return timeText(c.updatedAt, m_now);
    case UpdatedAtRole:
        return QVariant::fromValue<qint64>(c.updatedAt);
    case PinnedRole:
        return c.pinned;
    case CurrentRole:
        return c.id == m_current;
    default:
        return {};
    }
}

QHash<int, QByteArray> ConversationListModel::roleNames() const {
    return {{IdRole, "conversationId"},   {TitleRole, "title"},   {TimeRole, "time"},
            {UpdatedAtRole, "updatedAt"}, {PinnedRole, "pinned"}, {CurrentRole, "current"}};
}

void ConversationListModel::setConversations(const QList<Conversation>& rows, const QDateTime& now) {
    bool sameOrder = rows.size() == m_rows.size();
    for (qsizetype i = 0; sameOrder && i < rows.size(); ++i)
        sameOrder = rows.at(i).id == m_rows.at(i).id;
    // Relative wording goes stale at midnight even when no row changed, so a new date makes each
    // kept row announce itself below.
    const bool dayMoved = m_now.date() != now.date();
    m_now = now;
    if (!sameOrder) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i) == m_rows.at(i) && !dayMoved)
            continue;
        m_rows[i] = rows.at(i);
        const QModelIndex at = index(int(i));
        Q_EMIT dataChanged(at, at, {TitleRole, TimeRole, UpdatedAtRole, PinnedRole, Qt::DisplayRole});
    }
}

void ConversationListModel::setCurrent(const QString& id) {
    if (id == m_current)
        return;
    // Both rows are looked up around the assignment because the old one must lose its mark as the
    // new one gains it; -1 means there is no row to tell.
    const int before = rowOf(m_current);
    m_current = id;
    const int after = rowOf(id);
    for (int row : {before, after}) {
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), {CurrentRole});
    }
}

int ConversationListModel::rowOf(const QString& id) const {
    if (id.isEmpty())
        return -1;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id == id)
            return int(i);
    }
    return -1;
}

} // namespace tavi

#include "moc_conversation_list_model.cpp"
