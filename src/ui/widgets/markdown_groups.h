#pragma once

#include "ui/widgets/markdown_document.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QQmlEngine>

#include <vector>

namespace tavi {

// The rows [first, first + size) of a MarkdownDocument as a list model of their own, kept in step with the
// document's signals, plus the role `blockNumber` (the row's place in the whole document).
class BlockRange : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by MarkdownGroups")

public:
    static constexpr int BlockNumberRole = Qt::UserRole + 100;

    BlockRange(MarkdownDocument* document, int first, int size, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    // The part of the document's rows [from, to] that falls into this range, in this range's rows.
    bool _overlap(int from, int to, int& first, int& last) const;

    QPointer<MarkdownDocument> m_document;
    int m_first;
    int m_size;
};

// A MarkdownDocument's blocks in groups of `size`, one row per group (roles `blocks`, a BlockRange, and
// `chars`, the characters of its blocks' text), so a view can build only the groups near what is on screen.
// A reply of tens of thousands of blocks would otherwise keep every block's items alive and positioned.
class MarkdownGroups : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(MarkdownDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(int size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { BlocksRole = Qt::UserRole + 1, CharsRole };
    Q_ENUM(Role)

    explicit MarkdownGroups(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    MarkdownDocument* document() const { return m_document; }
    void setDocument(MarkdownDocument* document);
    int size() const { return m_size; }
    void setSize(int size);
    int count() const { return m_count; }

Q_SIGNALS:
    void documentChanged();
    void sizeChanged();
    void countChanged();

private:
    int _groupsFor(int blocks) const { return (blocks + m_size - 1) / m_size; }
    void _sync();
    void _rebuild();

    QPointer<MarkdownDocument> m_document;
    int m_size = 24;
    int m_count = 0;
    mutable std::vector<BlockRange*> m_ranges;
};

} // namespace tavi
