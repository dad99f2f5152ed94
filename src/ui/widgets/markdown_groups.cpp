/*
 * Splits one document model into two levels: an outer model with one row per group, and for each
 * group an inner model that shows its slice of the document's rows. An inner model holds no text;
 * it adds its first row to the asked one and reads from the document. Both levels listen to the
 * same document's signals: the outer one adds or removes rows when the number of groups changes,
 * the inner ones pass on changes within their slice. Inner models are made when a group's blocks
 * are first read and dropped when the group goes or the document or size changes.
 */
#include "ui/widgets/markdown_groups.h"

#include "core/markdown/markdown_block.h"

namespace tavi {

// The slice is fixed for the range's life and may reach past the document's end; rows that arrive
// there later fill it.
BlockRange::BlockRange(MarkdownDocument* document, int first, int size, QObject* parent)
    : QAbstractListModel(parent)
    , m_document(document)
    , m_first(first)
    , m_size(size) {
    // The document only ever removes and inserts rows at its end and changes rows in place, and it reports
    // each change before and after; the range passes on the part that falls into it.
    connect(document, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex&, int from, int to) {
                int first, last;
                if (_overlap(from, to, first, last))
                    beginInsertRows({}, first, last);
            });
    connect(document, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int from, int to) {
        // The overlap depends on the signal's rows and the fixed slice, not on the row count, so
        // it comes out as it did before the insertion and begin and end stay paired.
        int first, last;
        if (_overlap(from, to, first, last))
            endInsertRows();
    });
    connect(document, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int from, int to) {
                int first, last;
                if (_overlap(from, to, first, last))
                    beginRemoveRows({}, first, last);
            });
    // After a removal the document has fewer rows, so the overlap is worked out from what was removed.
    connect(document, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int from, int to) {
        // True in the same cases as the _overlap test before the removal, so each beginRemoveRows
        // gets its endRemoveRows.
        if (to >= m_first && from < m_first + m_size)
            endRemoveRows();
    });
    connect(document, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                int first, last;
                if (_overlap(from.row(), to.row(), first, last))
                    Q_EMIT dataChanged(index(first), index(last), roles);
            });
    connect(document, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(document, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); });
}

// With m_first 24 and m_size 24, document rows 40 to 60 become rows 16 to 23 here. Rows 50 to 60
// give first 26 and last 23, and that reversed order is what marks a change outside the slice.
bool BlockRange::_overlap(int from, int to, int& first, int& last) const {
    first = std::max(from, m_first) - m_first;
    last = std::min(to, m_first + m_size - 1) - m_first;
    return first <= last;
}

int BlockRange::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !m_document)
        return 0;
    // For a slice starting at 24 with size 24, a document of 30 rows gives 6, one of 10 rows gives
    // 0 rather than -14, and one of 100 gives 24.
    return std::clamp(m_document->rowCount() - m_first, 0, m_size);
}

QVariant BlockRange::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !m_document || index.row() >= rowCount())
        return {};
    if (role == BlockNumberRole)
        return m_first + index.row();
    return m_document->data(m_document->index(m_first + index.row()), role);
}

QHash<int, QByteArray> BlockRange::roleNames() const {
    QHash<int, QByteArray> names = m_document ? m_document->roleNames() : QHash<int, QByteArray>();
    names.insert(BlockNumberRole, "blockNumber");
    return names;
}

MarkdownGroups::MarkdownGroups(QObject* parent)
    : QAbstractListModel(parent) {}

int MarkdownGroups::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_count;
}

QVariant MarkdownGroups::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_count || !m_document)
        return {};
    const int group = index.row();
    switch (role) {
    case BlocksRole: {
        // New groups do not get a slot in _sync, so the vector can be shorter than m_count until a
        // read arrives here.
        if (m_ranges.size() < size_t(m_count))
            m_ranges.resize(size_t(m_count), nullptr);
        BlockRange*& range = m_ranges[size_t(group)];
        // The range needs a non-const parent, which then owns it, though data() is const.
        if (!range)
            range = new BlockRange(m_document, group * m_size, m_size, const_cast<MarkdownGroups*>(this));
        return QVariant::fromValue<QObject*>(range);
    }
    case CharsRole: {
        qsizetype chars = 0;
        const auto& blocks = m_document->blocks();
        // The last group may be short: with 30 blocks and size 24, group 1 ends at 30, not 48.
        const int end = std::min<int>(int(blocks.size()), (group + 1) * m_size);
        for (int i = group * m_size; i < end; ++i)
            chars += blocks[i].text.size() + blocks[i].code.size();
        return int(std::min<qsizetype>(chars, INT_MAX));
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> MarkdownGroups::roleNames() const {
    return {{BlocksRole, "blocks"}, {CharsRole, "chars"}};
}

void MarkdownGroups::setDocument(MarkdownDocument* document) {
    if (document == m_document)
        return;
    if (m_document)
        disconnect(m_document, nullptr, this, nullptr);
    m_document = document;
    if (document) {
        // After the document's own signals, so the ranges of existing groups have passed theirs on.
        connect(document, &QAbstractItemModel::rowsInserted, this, &MarkdownGroups::_sync);
        connect(document, &QAbstractItemModel::rowsRemoved, this, &MarkdownGroups::_sync);
        connect(document, &QAbstractItemModel::modelReset, this, &MarkdownGroups::_sync);
        connect(document, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& from, const QModelIndex& to) {
                    // Document rows 20 to 50 with size 24 touch groups 0 to 2. Only the character
                    // count is reported, as the range objects stay the same and announce their own
                    // rows.
                    if (m_count > 0)
                        Q_EMIT dataChanged(index(from.row() / m_size),
                                           index(std::min(to.row() / m_size, m_count - 1)), {CharsRole});
                });
    }
    _rebuild();
    Q_EMIT documentChanged();
}

void MarkdownGroups::setSize(int size) {
    // The size is a divisor in the group arithmetic, so it must not reach zero.
    size = std::max(1, size);
    if (size == m_size)
        return;
    m_size = size;
    _rebuild();
    Q_EMIT sizeChanged();
}

void MarkdownGroups::_rebuild() {
    beginResetModel();
    for (BlockRange* range : m_ranges) {
        if (range)
            range->deleteLater();
    }
    m_ranges.clear();
    m_count = m_document ? _groupsFor(m_document->rowCount()) : 0;
    endResetModel();
    Q_EMIT countChanged();
}

void MarkdownGroups::_sync() {
    // Rounded up: 49 rows of size 24 make 3 groups, and dropping to 48 removes the third.
    const int wanted = m_document ? _groupsFor(m_document->rowCount()) : 0;
    if (wanted > m_count) {
        beginInsertRows({}, m_count, wanted - 1);
        m_count = wanted;
        endInsertRows();
        Q_EMIT countChanged();
    } else if (wanted < m_count) {
        beginRemoveRows({}, wanted, m_count - 1);
        for (size_t group = size_t(wanted); group < m_ranges.size(); ++group) {
            if (m_ranges[group])
                m_ranges[group]->deleteLater(); // a delegate may hold it until the view catches up
        }
        m_ranges.resize(std::min(m_ranges.size(), size_t(wanted)));
        m_count = wanted;
        endRemoveRows();
        Q_EMIT countChanged();
    }
    // The last group may have gained or lost blocks: its size estimate moved.
    if (m_count > 0)
        Q_EMIT dataChanged(index(m_count - 1), index(m_count - 1), {CharsRole});
}

} // namespace tavi
