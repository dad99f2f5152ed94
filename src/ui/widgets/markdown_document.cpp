/*
 * Parses Markdown text into blocks, serves them as list rows and renders their inline text to Qt
 * rich text. Text arrives whole through setSource or a newly set feed, or piece by piece from the
 * feed's signal; each path hands the parser's update to _publish, which compares old and new
 * blocks and signals the difference. Rendering is lazy: data() fills a per-row HTML cache and
 * per-row chunk models on first read, both through renderInline. Style setters share one queued
 * _restyle, which drops the cached HTML and has the chunk models render again.
 */
#include "ui/widgets/markdown_document.h"

#include "core/markdown/markdown_inline.h"
#include "core/markdown/markdown_text.h"

#include <QDesktopServices>
#include <QUrl>

namespace tavi {

using markdown::Block;
using markdown::BlockKind;
using markdown::InlineRun;

namespace {

// The roles whose values differ between two blocks of the same kind.
QList<int> changedRoles(const Block& a, const Block& b) {
    // The segments role is not in this list: a row keeps its chunk model while its kind stays, and
    // _publish passes the new text to that model instead.
    QList<int> roles;
    if (a.level != b.level)
        roles << MarkdownDocument::LevelRole << MarkdownDocument::GapBeforeRole;
    // The display role shows the code of a code block and the HTML of other blocks, so a change in
    // either field touches it.
    if (a.text != b.text || a.code != b.code)
        roles << Qt::DisplayRole;
    if (a.text != b.text)
        roles << MarkdownDocument::HtmlRole;
    if (a.marker != b.marker)
        roles << MarkdownDocument::MarkerRole;
    if (a.code != b.code)
        roles << MarkdownDocument::CodeRole;
    if (a.language != b.language)
        roles << MarkdownDocument::LanguageRole;
    return roles;
}

QString cssColor(const QColor& c) {
    // HexRgb leaves out alpha, so a half transparent colour comes out opaque.
    return c.name(QColor::HexRgb);
}

// Qt's rich text only takes whole pixel sizes.
QString cssPx(qreal px) {
    // The floor of 1 keeps tiny sizes visible: 15.5 gives 16px and 0.3 gives 1px.
    return QString::number(qMax(1, qRound(px))) + QLatin1String("px");
}

// True when Qt's rich text shows `text` exactly as it is: no markup characters and no white space that HTML
// would collapse (only single ASCII spaces between other characters).
bool showsAsIs(const QString& text) {
    QChar previous;
    for (const QChar c : text) {
        if (c == u'<' || c == u'>' || c == u'&')
            return false;
        // Tabs, line breaks and no-break spaces fail at once, and in "a  b" the second space
        // fails.
        if (c.isSpace() && (c != u' ' || previous == u' '))
            return false;
        previous = c;
    }
    // The loop accepts a single space at either end, so " a" and "a " are turned down here; empty
    // text passes.
    return text.isEmpty() || (text.front() != u' ' && text.back() != u' ');
}

} // namespace

MarkdownDocument::MarkdownDocument(QObject* parent)
    : QAbstractListModel(parent) {}

int MarkdownDocument::rowCount(const QModelIndex& parent) const {
    // Counts the rows announced to views, not the parser's blocks, which are already new while
    // _publish is still signalling. The list is flat, so a valid parent has no children.
    return parent.isValid() ? 0 : m_rows;
}

QHash<int, QByteArray> MarkdownDocument::roleNames() const {
    return {
        {KindRole, "kind"},         {GapBeforeRole, "gapBefore"}, {LevelRole, "level"},
        {HtmlRole, "html"},         {MarkerRole, "marker"},       {CodeRole, "code"},
        {LanguageRole, "language"}, {SegmentsRole, "segments"},
    };
}

QVariant MarkdownDocument::data(const QModelIndex& index, int role) const {
    const QList<Block>& blocks = m_parser.blocks();
    // While rows are being removed or inserted, m_rows and the parser's blocks may briefly disagree.
    if (!index.isValid() || index.row() >= m_rows || index.row() >= blocks.size())
        return {};
    const int row = index.row();
    const Block& block = blocks[row];
    switch (role) {
    case Qt::DisplayRole:
        return block.kind == BlockKind::Code ? block.code : _rendered(row).html;
    case KindRole:
        return int(block.kind);
    case GapBeforeRole:
        return block.gapBefore();
    case LevelRole:
        return block.level;
    case HtmlRole:
        return _rendered(row).html;
    case MarkerRole:
        return block.marker;
    case SegmentsRole:
        return QVariant::fromValue<QObject*>(_segments(row));
    case CodeRole:
        return block.code;
    case LanguageRole:
        return block.language;
    default:
        return {};
    }
}

void MarkdownDocument::setSource(const QString& source) {
    // A set feed wins over the source. The feed pointer clears itself when the feed is destroyed,
    // after which this works again.
    if (m_feed || source == m_parser.source()) // sizes differ while streaming, so this is cheap then
        return;
    const int oldRows = m_rows;
    _publish(m_parser.setSource(source), oldRows);
}

void MarkdownDocument::setFeed(QObject* object) {
    auto* feed = qobject_cast<TextFeed*>(object);
    if (feed == m_feed)
        return;
    // Without this, later pieces of the old feed would still be appended to the new feed's text.
    if (m_feed)
        disconnect(m_feed, nullptr, this, nullptr);
    m_feed = feed;
    if (feed) {
        connect(feed, &TextFeed::appended, this, &MarkdownDocument::_append);
        // The whole text is taken once, here; afterwards only appended pieces arrive. With a null
        // feed this is skipped and the present rows stay until the next setSource.
        if (const QString text = feed->text(); text != m_parser.source()) {
            const int oldRows = m_rows;
            _publish(m_parser.setSource(text), oldRows);
        }
    }
    Q_EMIT feedChanged();
}

void MarkdownDocument::_append(const QString& piece) {
    if (piece.isEmpty())
        return;
    const int oldRows = m_rows;
    _publish(m_parser.append(piece), oldRows);
}

// Brings rows, caches and views in line with a parse that has already happened. `update.replaced`
// holds the old blocks from `update.first` on, so old row r is replaced[r - first]. With 3 old
// rows, 5 new ones and first = 2, row 2 is compared with replaced[0] and rows 3 and 4 are
// inserted.
void MarkdownDocument::_publish(const markdown::IncrementalParser::Update& update, int oldRows) {
    const QList<Block>& blocks = m_parser.blocks();
    const int newRows = int(blocks.size());
    const int first = int(update.first);
    const int common = std::min(oldRows, newRows);
    m_rendered.resize(blocks.size());
    // Stale HTML must go before the first signal, because views may call data() from within it.
    for (int row = first; row < newRows; ++row) {
        if (row >= common || blocks[row] != update.replaced[row - first])
            m_rendered[row] = {};
    }

    // A delegate is chosen by the row's kind when it is created, so a row whose kind changed (a
    // paragraph "-" that becomes a list as its item arrives) is removed and inserted again.
    int tail = common;
    // `tail` is the first row to remove. It stays at `common` unless a kind changes: if row 2 of 3
    // changes kind and there are now 4 blocks, row 2 is removed and rows 2 to 3 are inserted. Rows
    // after the break need no dataChanged, as they are replaced too.
    for (int row = first; row < common; ++row) {
        const Block& old = update.replaced[row - first];
        if (blocks[row].kind != old.kind) {
            tail = row;
            break;
        }
        if (const QList<int> roles = changedRoles(old, blocks[row]); !roles.isEmpty()) {
            // Only chunk models already built are updated; a later one reads the current block
            // when it is created.
            if (ChunkListModel* segments = m_segments.size() > size_t(row) ? m_segments[row] : nullptr)
                segments->setSource(_segmentSource(blocks[row]));
            Q_EMIT dataChanged(index(row), index(row), roles);
        }
    }
    if (tail < oldRows) {
        beginRemoveRows({}, tail, oldRows - 1);
        // The row count may change only between the begin and end calls, as Qt's model contract
        // asks.
        m_rows = tail;
        for (size_t row = size_t(tail); row < m_segments.size(); ++row) {
            if (m_segments[row])
                m_segments[row]->deleteLater(); // a delegate may still hold it until the view catches up
        }
        // The vector may be shorter than the row count, since it is sized on demand; the minimum
        // keeps this from growing it.
        m_segments.resize(std::min(m_segments.size(), size_t(tail)));
        endRemoveRows();
    }
    // After a removal m_rows equals `tail`, so this also puts back rows whose kind changed.
    if (m_rows < newRows) {
        beginInsertRows({}, m_rows, newRows - 1);
        m_rows = newRows;
        m_segments.resize(size_t(newRows), nullptr);
        endInsertRows();
    }
    // Rows removed and inserted again in equal number leave the count as it was, so no signal is
    // sent.
    if (newRows != oldRows)
        Q_EMIT countChanged();
    Q_EMIT sourceChanged();
}

// The reference points into m_rendered and holds only until _publish next resizes it. Code blocks
// cache an empty string, as their text is served by the code role.
const MarkdownDocument::Rendered& MarkdownDocument::_rendered(int row) const {
    Rendered& r = m_rendered[size_t(row)];
    if (!r.valid) {
        const Block& block = m_parser.blocks()[row];
        r.html = block.kind == BlockKind::Code ? QString() : renderInline(block.text);
        r.valid = true;
    }
    return r;
}

QString MarkdownDocument::_segmentSource(const Block& block) {
    return block.kind == BlockKind::Code ? block.code : block.text;
}

ChunkListModel* MarkdownDocument::_segments(int row) const {
    if (m_segments.size() < size_t(m_rows))
        m_segments.resize(size_t(m_rows), nullptr);
    // A reference to the slot, so that the assignments below store the new model for later reads.
    ChunkListModel*& model = m_segments[size_t(row)];
    if (!model) {
        const Block& block = m_parser.blocks()[row];
        auto* self = const_cast<MarkdownDocument*>(this);
        if (block.kind == BlockKind::Code) {
            model = new ChunkListModel(markdown::ChunkRule::code(), {}, self);
        } else {
            model = new ChunkListModel(
                markdown::ChunkRule::prose(),
                [this](QStringView text) {
                    // Runs renderInline with the style fields as they are at call time, so a
                    // restyle needs no new renderer.
                    ChunkListModel::Rendered out;
                    out.text = renderInline(text, &out.rich);
                    return out;
                },
                self);
        }
        model->setSource(_segmentSource(block));
    }
    return model;
}

QString MarkdownDocument::renderInline(QStringView text, bool* rich) const {
    const QList<InlineRun> runs = markdown::parseInline(text);
    // Set first, so that the early return below reports plain text.
    if (rich)
        *rich = false;
    // Plain prose goes to the Text as it is: cheaper to lay out, and the text a reader (or a test) sees.
    if (runs.isEmpty() || (runs.size() == 1 && runs[0].inheritsStyle() && showsAsIs(runs[0].text)))
        return runs.isEmpty() ? QString() : runs[0].text;
    if (rich)
        *rich = true;
    // Every styled run carries its full style, its size included: inside a heading, plain runs take the
    // heading's size from the Text while strong, code and link runs keep the base size.
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    for (const InlineRun& run : runs) {
        const QString escaped = run.text.toHtmlEscaped();
        // Unstyled text needs no span of its own; the outer pre-wrap span keeps its repeated
        // spaces and line breaks.
        if (run.inheritsStyle()) {
            html += escaped;
            continue;
        }
        // The font size has to stay the first declaration, because the code branch cuts off
        // everything up to the first semicolon.
        QString css = QLatin1String("font-size:") + cssPx(m_baseSize) + u';';
        if (run.emphasis.testFlag(markdown::Emphasis::Strong))
            css += QLatin1String("font-weight:680;");
        if (run.emphasis.testFlag(markdown::Emphasis::Italic))
            css += QLatin1String("font-style:italic;");
        const bool strike = run.emphasis.testFlag(markdown::Emphasis::Strike);
        // Any other tint gives an invalid colour, which adds no colour declaration. Code and link
        // runs override the tint below.
        QColor color = run.tint == markdown::Tint::Ink       ? m_ink
                       : run.tint == markdown::Tint::InkSoft ? m_inkSoft
                                                             : QColor();
        if (run.kind == InlineRun::Kind::Code) {
            QString family = m_monoFamily;
            // The name goes into a single-quoted CSS value inside a double-quoted attribute, so a
            // quote or semicolon in it would end the value early.
            family.remove(u'\'').remove(u'"').remove(u';');
            // Swaps the leading size for a family and a 90% size and keeps the rest. At base size
            // 15.5, strong code turns "font-size:16px;font-weight:680;" into the mono family,
            // 14px, the same weight and the background.
            css = QLatin1String("font-family:'") + family + QLatin1String("';font-size:") +
                  cssPx(m_baseSize * 0.9) + u';' + css.mid(css.indexOf(u';') + 1) +
                  QLatin1String("background-color:") + cssColor(m_accentSoft) + u';';
            color = m_codeInk;
        } else if (run.kind == InlineRun::Kind::Link) {
            color = m_accent;
        }
        if (color.isValid())
            css += QLatin1String("color:") + cssColor(color) + u';';
        if (run.kind == InlineRun::Kind::Link) {
            // Rich text underlines links by default, so the decoration is always set: struck
            // through or none.
            css += strike ? QLatin1String("text-decoration:line-through;")
                          : QLatin1String("text-decoration:none;");
            html += QLatin1String("<a href=\"") + run.target.toHtmlEscaped() + QLatin1String("\" style=\"") +
                    css + QLatin1String("\">") + escaped + QLatin1String("</a>");
        } else {
            if (strike)
                css += QLatin1String("text-decoration:line-through;");
            html += QLatin1String("<span style=\"") + css + QLatin1String("\">") + escaped +
                    QLatin1String("</span>");
        }
    }
    html += QLatin1String("</span>");
    return html;
}

// Relative targets have an empty scheme and fail. A web link needs a host, so "http:page" fails,
// and "mailto:" alone fails for want of an address.
bool MarkdownDocument::isOpenableLink(const QString& target) {
    const QUrl url(markdown::trimmed(target).toString(), QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme(); // QUrl keeps schemes in lower case
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool MarkdownDocument::openLink(const QString& target) const {
    if (!isOpenableLink(target))
        return false;
    // Trimmed and parsed just as in the check, so the URL opened is the one that was tested.
    return QDesktopServices::openUrl(QUrl(markdown::trimmed(target).toString(), QUrl::StrictMode));
}

// The field is set before its signal, so a slot that reads the property sees the new value.
// Setting an equal value does nothing, which spares a render.
template <typename T>
void MarkdownDocument::_setStyle(T& field, const T& value, void (MarkdownDocument::*changed)()) {
    if (field == value)
        return;
    field = value;
    Q_EMIT(this->*changed)();
    _restyleLater();
}

void MarkdownDocument::setBaseSize(qreal size) {
    _setStyle(m_baseSize, size, &MarkdownDocument::baseSizeChanged);
}
void MarkdownDocument::setMonoFamily(const QString& family) {
    _setStyle(m_monoFamily, family, &MarkdownDocument::monoFamilyChanged);
}
void MarkdownDocument::setInk(const QColor& c) {
    _setStyle(m_ink, c, &MarkdownDocument::inkChanged);
}
void MarkdownDocument::setInkSoft(const QColor& c) {
    _setStyle(m_inkSoft, c, &MarkdownDocument::inkSoftChanged);
}
void MarkdownDocument::setAccent(const QColor& c) {
    _setStyle(m_accent, c, &MarkdownDocument::accentChanged);
}
void MarkdownDocument::setAccentSoft(const QColor& c) {
    _setStyle(m_accentSoft, c, &MarkdownDocument::accentSoftChanged);
}
void MarkdownDocument::setCodeInk(const QColor& c) {
    _setStyle(m_codeInk, c, &MarkdownDocument::codeInkChanged);
}

// The palette animates over several frames and each frame changes several colours: re-render once per
// turn of the event loop, not once per colour.
void MarkdownDocument::_restyleLater() {
    // Five colours set in one turn send five change signals but queue a single _restyle.
    if (m_restylePending)
        return;
    m_restylePending = true;
    QMetaObject::invokeMethod(this, &MarkdownDocument::_restyle, Qt::QueuedConnection);
}

void MarkdownDocument::_restyle() {
    // Cleared before any signal goes out, so a style change made in response queues another pass.
    m_restylePending = false;
    for (Rendered& r : m_rendered)
        r.valid = false;
    for (ChunkListModel* segments : m_segments) {
        if (segments)
            segments->restyle();
    }
    // Other roles do not depend on the style, and the chunk models report their own rows. With no
    // rows there is no valid range to signal.
    if (m_rows > 0)
        Q_EMIT dataChanged(index(0), index(m_rows - 1), {Qt::DisplayRole, HtmlRole});
}

} // namespace tavi
