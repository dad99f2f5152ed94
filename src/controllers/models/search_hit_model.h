#pragma once

#include "core/models/conversation.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>

namespace tavi {

// The messages a search found, newest first: the conversation, when, who, and the snippet with its marks.
class SearchHitModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        ConversationIdRole = Qt::UserRole + 1,
        MessageIdRole,
        TitleRole,
        TimeRole,
        FromUserRole,
        SnippetRole,
        // [start, length, start, length, …] within the snippet.
        MarksRole,
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<SearchHit>& hits() const { return m_hits; }
    void setHits(const QList<SearchHit>& hits, const QDateTime& now = QDateTime::currentDateTime());

private:
    QList<SearchHit> m_hits;
    QDateTime m_now;
};

} // namespace tavi
