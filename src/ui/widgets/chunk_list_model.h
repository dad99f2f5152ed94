#pragma once

#include "controllers/models/text_feed.h"
#include "core/markdown/text_chunks.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QQmlEngine>

#include <functional>
#include <vector>

namespace tavi {

// A long text as the pieces a view lays out one Text each (see markdown::ChunkRule): as the text grows only
// the last piece changes, so a view re-lays out at most one piece per update instead of the whole text.
// Roles: `segment` (what the Text shows), `rich` (whether that is Qt rich text) and `plain` (the piece
// without markup, what a screen reader is told). From QML it follows a
// TextFeed (`feed`) or a plain `text`, and holds no rows while `active` is false; a MarkdownDocument gives
// its blocks' texts with setSource and renders each piece itself.
class ChunkListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* feed READ feed WRITE setFeed NOTIFY feedChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool trimmed READ trimmed WRITE setTrimmed NOTIFY trimmedChanged)

public:
    enum Role { SegmentRole = Qt::UserRole + 1, RichRole, PlainRole };
    Q_ENUM(Role)

    struct Rendered {
        QString text;
        bool rich = false;
    };
    using Renderer = std::function<Rendered(QStringView)>;

    explicit ChunkListModel(QObject* parent = nullptr);
    ChunkListModel(markdown::ChunkRule rule, Renderer renderer, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The whole text: pieces whose text did not change keep their rows untouched.
    void setSource(const QString& source);
    // Renders every piece again (new colours or sizes) and reports every row as changed.
    void restyle();
    const QString& source() const { return m_source; }
    // The text of a rendered piece without its tags and with its entities decoded.
    static QString plainOf(const QString& html);

    QObject* feed() const { return m_feed; }
    void setFeed(QObject* feed);
    QString text() const { return m_text; }
    void setText(const QString& text);
    bool active() const { return m_active; }
    void setActive(bool active);
    bool trimmed() const { return m_trimmed; }
    void setTrimmed(bool trimmed);

Q_SIGNALS:
    void feedChanged();
    void textChanged();
    void activeChanged();
    void trimmedChanged();

private:
    struct Piece {
        qsizetype start = 0;
        qsizetype size = 0;
        Rendered shown;
    };

    void _follow();
    void _append(const QString& piece);
    void _appendSource(const QString& piece);
    // Cuts the shown text into pieces again from the old last piece on, keeping the rows whose text stayed.
    // `oldLead`: where the shown text began in the source before; `sameText(start, size)`: whether that span
    // of the shown text is what it was.
    void _rechunk(qptrdiff oldLead, const std::function<bool(qsizetype, qsizetype)>& sameText);
    QStringView _shown() const;
    Rendered _render(QStringView text) const;

    markdown::ChunkRule m_rule;
    Renderer m_renderer;
    QString m_source;
    std::vector<Piece> m_pieces;

    QPointer<TextFeed> m_feed;
    QString m_text;
    bool m_active = true;
    bool m_trimmed = false;
};

} // namespace tavi
