#include "core/tools/builtin/web_text.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <gumbo.h>

#include <memory>

namespace tavi::web_text {

namespace {

bool isUtf8Name(const QString& name) {
    return name == QStringLiteral("utf-8") || name == QStringLiteral("utf8");
}

std::optional<QString> charsetParameter(const QString& text) {
    static const QRegularExpression re(QStringLiteral("charset\\s*=\\s*[\"']?\\s*([A-Za-z0-9._:-]+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toLower();
}

bool removedTag(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_FOOTER:
        return true;
    default:
        return false;
    }
}

bool blockTag(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_TABLE:
        return true;
    default:
        return false;
    }
}

// Removing the unwanted elements before the walk and skipping them during it give the same text, since the
// walk starts below <head> and nothing removed can contain <body>.
void walk(const GumboNode* node, QByteArray& out) {
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        switch (child->type) {
        case GUMBO_NODE_ELEMENT: {
            const GumboTag tag = child->v.element.tag;
            if (removedTag(tag))
                break;
            if (blockTag(tag)) {
                out += '\n';
                walk(child, out);
                out += '\n';
            } else {
                walk(child, out);
            }
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            out += child->v.text.text;
            break;
        default:
            // Comments, the doctype, and <template> whose content is not part of the rendered page.
            break;
        }
    }
}

const GumboNode* findChild(const GumboNode* parent, GumboTag tag) {
    if (!parent || parent->type != GUMBO_NODE_ELEMENT)
        return nullptr;
    const GumboVector& children = parent->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == tag)
            return child;
    }
    return nullptr;
}

} // namespace

std::optional<QString> declaredCharset(const std::optional<QString>& contentType, const QByteArray& body) {
    if (contentType) {
        if (auto charset = charsetParameter(*contentType))
            return charset;
    }
    // Browsers look for the meta declaration in the first 1024 bytes; pages in the wild put it a bit later.
    const QString head = QString::fromLatin1(body.left(4096));
    static const QRegularExpression meta(
        QStringLiteral("<meta\\b[^>]*?charset\\s*=\\s*[\"']?\\s*([A-Za-z0-9._:-]+)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = meta.match(head);
    if (m.hasMatch())
        return m.captured(1).toLower();
    return std::nullopt;
}

QString decodeBody(const QByteArray& body, const std::optional<QString>& contentType) {
    // Bytes that are valid UTF-8 are read as such whatever the page claims: saved and re-served pages often
    // keep a stale "gb2312" declaration over UTF-8 bytes. A multi-byte sequence cut off by the size cap is
    // left pending by the stateful decoder rather than counted as an error.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(body);
    if (!utf8.hasError())
        return text;
    if (const std::optional<QString> charset = declaredCharset(contentType, body);
        charset && !isUtf8Name(*charset)) {
        // GB2312 pages routinely use GBK characters; GB18030 is a superset of both.
        QString name = *charset;
        if (name == QStringLiteral("gb2312") || name == QStringLiteral("gbk") ||
            name == QStringLiteral("x-gbk"))
            name = QStringLiteral("GB18030");
        QStringDecoder decoder(name.toLatin1().constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    // Undeclared or undecodable: UTF-8 with replacement characters, which the garbled-text test then flags.
    return QString::fromUtf8(body);
}

bool looksGarbled(const QString& text, qsizetype byteCount) {
    if (byteCount == 0 || text.isEmpty())
        return false;
    qsizetype replacements = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.unicode() == 0xFFFD)
            ++replacements;
    }
    return replacements > 0 && double(replacements) / double(text.size()) > 0.02;
}

bool isHtml(const std::optional<QString>& contentType, const QString& body) {
    if (contentType && contentType->contains(QStringLiteral("html")))
        return true;
    qsizetype start = 0;
    while (start < body.size() && body.at(start).isSpace())
        ++start;
    const QString opening = body.mid(start, 16).toLower();
    return opening.startsWith(QStringLiteral("<!doctype html")) ||
           opening.startsWith(QStringLiteral("<html"));
}

QString htmlToText(const QString& html) {
    const QByteArray utf8 = html.toUtf8();
    std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size())),
        [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
    if (!output)
        return QString();
    const GumboNode* start = findChild(output->root, GUMBO_TAG_BODY);
    if (!start)
        start = output->root;
    if (!start || start->type != GUMBO_NODE_ELEMENT)
        return QString();
    QByteArray buffer;
    buffer.reserve(utf8.size() / 2);
    walk(start, buffer);

    QString text = QString::fromUtf8(buffer);
    static const QRegularExpression blanks(QStringLiteral("[ \\t\\x{00A0}]+"));
    static const QRegularExpression lineBreaks(QStringLiteral("\\n{3,}"));
    text.replace(blanks, QStringLiteral(" "));
    text.replace(lineBreaks, QStringLiteral("\n\n"));
    return text.trimmed();
}

QString truncate(const QString& text, int maxChars) {
    if (maxChars < text.size())
        return text.left(std::max(maxChars, 0)) + QChar(0x2026);
    return text;
}

} // namespace tavi::web_text
