#include "ui/widgets/chunk_list_model.h"

#include "core/markdown/markdown_text.h"

#include <cstring>

namespace tavi {

ChunkListModel::ChunkListModel(QObject* parent)
    : ChunkListModel(markdown::ChunkRule::prose(), {}, parent) {}

ChunkListModel::ChunkListModel(markdown::ChunkRule rule, Renderer renderer, QObject* parent)
    : QAbstractListModel(parent)
    , m_rule(rule)
    , m_renderer(std::move(renderer)) {}

int ChunkListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_pieces.size());
}

QVariant ChunkListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_pieces.size()))
        return {};
    const Piece& piece = m_pieces[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case SegmentRole:
        return piece.shown.text;
    case RichRole:
        return piece.shown.rich;
    case PlainRole:
        // Markup is stripped on request, and only for rich pieces; other text is already plain.
        return piece.shown.rich ? plainOf(piece.shown.text) : piece.shown.text;
    default:
        return {};
    }
}

QHash<int, QByteArray> ChunkListModel::roleNames() const {
    return {{SegmentRole, "segment"}, {RichRole, "rich"}, {PlainRole, "plain"}};
}

// One pass over the piece: rendering only ever escapes with toHtmlEscaped, so four entities (and the
// numeric form) are all there is to decode.
QString ChunkListModel::plainOf(const QString& html) {
    QString out;
    out.reserve(html.size());
    for (qsizetype i = 0; i < html.size(); ++i) {
        const QChar c = html.at(i);
        if (c == u'<') {
            const qsizetype end = html.indexOf(u'>', i);
            // A tag that is never closed ends the output; what follows is dropped.
            if (end < 0)
                break;
            i = end;
        } else if (c == u'&') {
            const qsizetype end = html.indexOf(u';', i);
            // For "&lt;" at i = 0 the semicolon is at 3, so the slice starts at 1 with length 2
            // and gives "lt". Without a semicolon the name stays empty and matches nothing.
            const QStringView name = end < 0 ? QStringView() : QStringView(html).sliced(i + 1, end - i - 1);
            if (name == u"amp")
                out += u'&';
            else if (name == u"lt")
                out += u'<';
            else if (name == u"gt")
                out += u'>';
            else if (name == u"quot")
                out += u'"';
            else if (name.startsWith(u'#') && name.size() > 1)
                out += QChar(char16_t(name.sliced(1).toUShort()));
            else {
                // An unknown entity is kept literally: only the ampersand is consumed here, and
                // the loop copies the rest.
                out += c;
                continue;
            }
            // Moves to the semicolon; the loop's increment then steps past it.
            i = end;
        } else {
            out += c;
        }
    }
    return out;
}

ChunkListModel::Rendered ChunkListModel::_render(QStringView text) const {
    // Without a renderer the piece is shown as it is and marked as not rich.
    return m_renderer ? m_renderer(text) : Rendered{text.toString(), false};
}

QStringView ChunkListModel::_shown() const {
    // The view points into m_source and is valid only until that string changes.
    return m_trimmed ? markdown::trimmed(m_source) : QStringView(m_source);
}

void ChunkListModel::setSource(const QString& source) {
    const QString old = std::exchange(m_source, source);
    const QStringView oldShown = m_trimmed ? markdown::trimmed(old) : QStringView(old);
    const QStringView shown = _shown();
    _rechunk(oldShown.data() - old.constData(), [&](qsizetype start, qsizetype size) {
        return start + size <= oldShown.size() && start + size <= shown.size() &&
               (size == 0 || std::memcmp(shown.data() + start, oldShown.data() + start,
                                         size_t(size) * sizeof(QChar)) == 0);
    });
}

void ChunkListModel::_appendSource(const QString& piece) {
    if (piece.isEmpty())
        return;
    // The text only grows: where the shown text (trimmed or not) began at the same place, what it held
    // before is still there unchanged, so no comparison needs to read it. Appending in place keeps a long
    // text growing by its pieces in time proportional to the pieces, not to the whole.
    const QStringView oldShown = _shown();
    const qptrdiff oldLead = oldShown.data() - m_source.constData();
    const qsizetype oldSize = oldShown.size();
    m_source.append(piece);
    const qsizetype newSize = _shown().size();
    _rechunk(oldLead, [&](qsizetype start, qsizetype size) {
        return start + size <= oldSize && start + size <= newSize;
    });
}

void ChunkListModel::_rechunk(qptrdiff oldLead, const std::function<bool(qsizetype, qsizetype)>& sameText) {
    const QStringView shown = _shown();
    // Pieces before the old last one stay as they are when the text before it did not change (and, trimmed,
    // began at the same place): the usual case, a text that grew at its end.
    qsizetype from = 0;
    size_t keep = 0;
    const qptrdiff newLead = shown.data() - m_source.constData();
    if (m_pieces.size() > 1 && oldLead == newLead && sameText(0, m_pieces.back().start)) {
        from = m_pieces.back().start;
        keep = m_pieces.size() - 1;
    }
    // Only the rows from `keep` on are looked at again, so a long text costs its last pieces, not its length.
    std::vector<Piece> next;
    if (!shown.isEmpty()) {
        const QList<qsizetype> starts = markdown::chunkStarts(shown, m_rule, from);
        next.reserve(size_t(starts.size()));
        for (qsizetype i = 0; i < starts.size(); ++i) {
            const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : shown.size();
            next.push_back({starts[i], end - starts[i], {}});
        }
    }

    const size_t oldRows = m_pieces.size();
    const size_t newRows = keep + next.size();
    const size_t common = std::min(oldRows, newRows);
    std::vector<int> changed;
    for (size_t row = keep; row < newRows; ++row) {
        Piece& piece = next[row - keep];
        if (row < common) {
            const Piece& was = m_pieces[row];
            if (was.start == piece.start && was.size == piece.size && oldLead == newLead &&
                sameText(piece.start, piece.size)) {
                piece.shown = was.shown;
                continue;
            }
        }
        const QStringView text = shown.sliced(piece.start, piece.size);
        piece.shown = _render(text);
        if (row < common &&
            (piece.shown.text != m_pieces[row].shown.text || piece.shown.rich != m_pieces[row].shown.rich))
            changed.push_back(int(row));
    }
    // Rows that stay are updated in place; extra rows come or go at the end.
    if (newRows < oldRows) {
        beginRemoveRows({}, int(newRows), int(oldRows) - 1);
        m_pieces.resize(newRows);
        endRemoveRows();
    }
    for (size_t row = keep; row < common; ++row)
        m_pieces[row] = std::move(next[row - keep]);
    for (int row : changed)
        Q_EMIT dataChanged(index(row), index(row), {Qt::DisplayRole, SegmentRole, RichRole, PlainRole});
    if (newRows > oldRows) {
        beginInsertRows({}, int(oldRows), int(newRows) - 1);
        for (size_t row = oldRows; row < newRows; ++row)
            m_pieces.push_back(std::move(next[row - keep]));
        endInsertRows();
    }
}

void ChunkListModel::restyle() {
    if (m_pieces.empty())
        return;
    const QStringView shown = _shown();
    // The piece boundaries stay as they are; only the rendering is redone.
    for (Piece& piece : m_pieces)
        piece.shown = _render(shown.sliced(piece.start, piece.size));
    Q_EMIT dataChanged(index(0), index(int(m_pieces.size()) - 1),
                       {Qt::DisplayRole, SegmentRole, RichRole, PlainRole});
}

void ChunkListModel::setFeed(QObject* object) {
    // Null or an object of another type gives null, which means following the plain text.
    auto* feed = qobject_cast<TextFeed*>(object);
    if (feed == m_feed)
        return;
    if (m_feed)
        disconnect(m_feed, nullptr, this, nullptr);
    m_feed = feed;
    if (feed)
        connect(feed, &TextFeed::appended, this, &ChunkListModel::_append);
    _follow();
    Q_EMIT feedChanged();
}

void ChunkListModel::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    // With a feed set, the text is only remembered; it is shown once the feed is taken away.
    if (!m_feed)
        _follow();
    Q_EMIT textChanged();
}

void ChunkListModel::setActive(bool active) {
    if (active == m_active)
        return;
    m_active = active;
    _follow();
    Q_EMIT activeChanged();
}

void ChunkListModel::setTrimmed(bool trimmed) {
    if (trimmed == m_trimmed)
        return;
    m_trimmed = trimmed;
    // The stored offsets belong to the other trimming mode. The rows are therefore reset and the
    // source cleared, so that setSource() finds nothing to reuse and splits everything anew.
    const QString source = m_source;
    m_source.clear();
    if (!m_pieces.empty()) {
        beginResetModel();
        m_pieces.clear();
        endResetModel();
    }
    setSource(source);
    Q_EMIT trimmedChanged();
}

void ChunkListModel::_follow() {
    if (!m_active)
        setSource(QString());
    else
        setSource(m_feed ? m_feed->text() : m_text);
}

void ChunkListModel::_append(const QString& piece) {
    if (m_active)
        _appendSource(piece);
}

} // namespace tavi
