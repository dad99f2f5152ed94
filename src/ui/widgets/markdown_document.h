#pragma once

#include "controllers/models/text_feed.h"
#include "core/markdown/incremental_parser.h"
#include "ui/widgets/chunk_list_model.h"

#include <QAbstractListModel>
#include <QColor>
#include <QPointer>
#include <QQmlEngine>

#include <vector>

namespace tavi {

// The block kinds for QML: MarkdownBlock.Para, MarkdownBlock.Heading, … (the enum lives in core).
namespace markdown_qml {
Q_NAMESPACE
QML_NAMED_ELEMENT(MarkdownBlock)
QML_FOREIGN_NAMESPACE(tavi::markdown)
} // namespace markdown_qml

// The blocks of one Markdown reply as a list model for MarkdownText.qml: one row per block (each list item
// is a block), its text rendered to Qt rich text in the current colours. A view shows a block's text through
// the row's `segments` (a ChunkListModel): a long paragraph or code block is laid out piece by piece, and
// only its last piece changes while it grows. A new `source` that extends the old one re-parses only
// the last blocks, and only rows whose block really changed are reported (dataChanged, rowsInserted,
// rowsRemoved), so a streamed reply touches one or two delegates per piece. Given a `feed` instead, it
// takes the feed's text once and then each appended piece, never comparing or copying the whole text again;
// while a feed is set, `source` is only read.
class MarkdownDocument : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QObject* feed READ feed WRITE setFeed NOTIFY feedChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(qreal baseSize READ baseSize WRITE setBaseSize NOTIFY baseSizeChanged)
    Q_PROPERTY(QString monoFamily READ monoFamily WRITE setMonoFamily NOTIFY monoFamilyChanged)
    Q_PROPERTY(QColor ink READ ink WRITE setInk NOTIFY inkChanged)
    Q_PROPERTY(QColor inkSoft READ inkSoft WRITE setInkSoft NOTIFY inkSoftChanged)
    Q_PROPERTY(QColor accent READ accent WRITE setAccent NOTIFY accentChanged)
    Q_PROPERTY(QColor accentSoft READ accentSoft WRITE setAccentSoft NOTIFY accentSoftChanged)
    Q_PROPERTY(QColor codeInk READ codeInk WRITE setCodeInk NOTIFY codeInkChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1, // markdown::BlockKind
        GapBeforeRole,
        LevelRole,
        HtmlRole,   // para, heading, item, quote: the whole block's rich text
        MarkerRole, // item: "•" or its number
        CodeRole,   // code: plain text
        LanguageRole,
        SegmentsRole, // the block's text in pieces (ChunkListModel, kept per row): what views lay out
    };
    Q_ENUM(Role)

    explicit MarkdownDocument(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString source() const { return m_parser.source(); }
    // The parsed blocks; while rows are being inserted or removed there may briefly be more than rowCount().
    const QList<markdown::Block>& blocks() const { return m_parser.blocks(); }
    // A code block's code alone (what its copy button copies); empty for other blocks and bad numbers.
    Q_INVOKABLE QString codeAt(int block) const {
        const auto& all = blocks();
        return block >= 0 && block < all.size() ? all.at(block).code : QString();
    }
    void setSource(const QString& source);
    QObject* feed() const { return m_feed; }
    // A TextFeed, or null to go back to `source`; any other object counts as null.
    void setFeed(QObject* feed);
    int count() const { return m_rows; }

    qreal baseSize() const { return m_baseSize; }
    void setBaseSize(qreal size);
    QString monoFamily() const { return m_monoFamily; }
    void setMonoFamily(const QString& family);
    QColor ink() const { return m_ink; }
    void setInk(const QColor& c);
    QColor inkSoft() const { return m_inkSoft; }
    void setInkSoft(const QColor& c);
    QColor accent() const { return m_accent; }
    void setAccent(const QColor& c);
    QColor accentSoft() const { return m_accentSoft; }
    void setAccentSoft(const QColor& c);
    QColor codeInk() const { return m_codeInk; }
    void setCodeInk(const QColor& c);

    // Opens a tapped link in the system's browser or mail program when its scheme is http, https or
    // mailto; anything else (javascript:, file:, relative targets, …) is ignored. True when opened.
    Q_INVOKABLE bool openLink(const QString& target) const;
    static bool isOpenableLink(const QString& target);

    // Rich text of one block's inline source, for the QML Text that shows it; plain prose comes back as
    // it is, with `rich` false.
    QString renderInline(QStringView text, bool* rich = nullptr) const;

Q_SIGNALS:
    void sourceChanged();
    void feedChanged();
    void countChanged();
    void baseSizeChanged();
    void monoFamilyChanged();
    void inkChanged();
    void inkSoftChanged();
    void accentChanged();
    void accentSoftChanged();
    void codeInkChanged();

private:
    struct Rendered {
        bool valid = false;
        QString html;
    };

    void _append(const QString& piece);
    void _publish(const markdown::IncrementalParser::Update& update, int oldRows);
    const Rendered& _rendered(int row) const;
    ChunkListModel* _segments(int row) const;
    static QString _segmentSource(const markdown::Block& block);
    void _restyleLater();
    void _restyle();
    template <typename T>
    void _setStyle(T& field, const T& value, void (MarkdownDocument::*changed)());

    markdown::IncrementalParser m_parser;
    QPointer<TextFeed> m_feed;
    int m_rows = 0; // rows the views know of; differs from the parser's blocks only while signalling
    mutable std::vector<Rendered> m_rendered;
    // Per row, built on first read of its segments and kept in step with the block afterwards.
    mutable std::vector<ChunkListModel*> m_segments;
    bool m_restylePending = false;

    qreal m_baseSize = 15.5;
    QString m_monoFamily = QStringLiteral("monospace");
    QColor m_ink{0x1d, 0x1c, 0x1a};
    QColor m_inkSoft{0x5f, 0x5c, 0x57};
    QColor m_accent{0x29, 0x86, 0x43};
    QColor m_accentSoft{0xe3, 0xef, 0xe4};
    QColor m_codeInk{0x29, 0x86, 0x43};
};

} // namespace tavi
