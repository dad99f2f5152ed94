#pragma once

#include "core/models/conversation.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>

namespace tavi {

// The conversations the list shows, pinned ones first, then the newest; one marked as the open one.
class ConversationListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        TimeRole,
        UpdatedAtRole,
        PinnedRole,
        CurrentRole,
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Conversation>& conversations() const { return m_rows; }
    // Rows that stay in their place only change their roles; a different order or set resets the list.
    void setConversations(const QList<Conversation>& rows,
                          const QDateTime& now = QDateTime::currentDateTime());
    void setCurrent(const QString& id);
    int rowOf(const QString& id) const;

    // When a message was last said, as the list shows it: the time today, "昨天", the day this year, else the
    // date.
    static QString timeText(std::int64_t ms, const QDateTime& now);

private:
    QList<Conversation> m_rows;
    QString m_current;
    QDateTime m_now;
};

} // namespace tavi
