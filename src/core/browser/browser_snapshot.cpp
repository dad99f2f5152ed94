/*
 * Turns the page script's JSON result into a snapshot, and a snapshot into the text for the model.
 * Decoding is lenient: missing or null fields fall back to empty or default values and unnumbered
 * entries are dropped, so a partly filled payload still gives a snapshot. Rendering keeps the node
 * order and caps only the page text, not the element list.
 */
#include "core/browser/browser_snapshot.h"

#include "core/browser/browser_scripts.h"

namespace tavi {

namespace {

// Counted in UTF-16 units of the page text alone; title, address, note and elements come on top.
constexpr qsizetype kModelTextLimit = 4000;

QString stripTrailingSpace(QString text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    text.truncate(end);
    return text;
}

} // namespace

QString scrollDirectionName(ScrollDirection direction) {
    switch (direction) {
    case ScrollDirection::up:
        return QStringLiteral("up");
    case ScrollDirection::down:
        return QStringLiteral("down");
    case ScrollDirection::top:
        return QStringLiteral("top");
    case ScrollDirection::bottom:
        return QStringLiteral("bottom");
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return QStringLiteral("down");
}

std::optional<ScrollDirection> parseScrollDirection(const QString& name) {
    // Searches through scrollDirectionName, so the words are spelled in one place; a new direction
    // must also be added to this list.
    for (auto d :
         {ScrollDirection::up, ScrollDirection::down, ScrollDirection::top, ScrollDirection::bottom}) {
        if (scrollDirectionName(d) == name)
            return d;
    }
    return std::nullopt;
}

QString BrowserNode::toLine() const {
    QString line = QLatin1Char('[') + ref + QStringLiteral("] ") + role + QStringLiteral(" \"") + name +
                   QLatin1Char('"');
    if (value && !value->isEmpty())
        line += QStringLiteral(" (值: \"") + *value + QStringLiteral("\")");
    return line;
}

BrowserSnapshot BrowserSnapshot::fromScriptResult(const QString& result) {
    BrowserSnapshot snapshot;
    const std::optional<Json> payload = decodeScriptPayload(result);
    if (!payload) {
        snapshot.text = result.trimmed();
        return snapshot;
    }
    // A missing key reads as empty, the same as a null one.
    const auto field = [&](const char* key) {
        auto it = payload->find(key);
        return it == payload->end() ? QString() : jsonValueText(*it);
    };
    snapshot.url = field("url");
    snapshot.title = field("title");
    snapshot.note = field("note");
    snapshot.text = field("text");

    auto nodes = payload->find("nodes");
    if (nodes != payload->end() && nodes->is_array()) {
        for (const Json& item : *nodes) {
            if (!item.is_object())
                continue;
            auto ref = item.find("ref");
            // Without a number the element could not be named in a later click or type call, so it
            // is left out.
            if (ref == item.end() || ref->is_null())
                continue;
            BrowserNode node;
            node.ref = jsonValueText(*ref);
            auto role = item.find("role");
            // A null role keeps the default "element", and a null value below stays unset rather
            // than becoming an empty string.
            if (role != item.end() && !role->is_null())
                node.role = jsonValueText(*role);
            auto name = item.find("name");
            if (name != item.end())
                node.name = jsonValueText(*name);
            auto value = item.find("value");
            if (value != item.end() && !value->is_null())
                node.value = jsonValueText(*value);
            snapshot.nodes.append(node);
        }
    }
    return snapshot;
}

QString BrowserSnapshot::toModelText() const {
    QString out = QStringLiteral("页面：") + title + QLatin1Char('\n');
    out += QStringLiteral("地址：") + url + QLatin1Char('\n');
    const QString trimmedNote = note.trimmed();
    if (!trimmedNote.isEmpty())
        out += trimmedNote + QLatin1Char('\n');
    if (nodes.isEmpty()) {
        out += QStringLiteral("\n可交互元素：（无）\n");
    } else {
        out += QStringLiteral("\n可交互元素：\n");
        for (const BrowserNode& node : nodes)
            out += node.toLine() + QLatin1Char('\n');
    }
    const QString body = text.trimmed();
    if (!body.isEmpty()) {
        out += QStringLiteral("\n正文：\n");
        // A body of 4100 units is cut to its first 4000 plus the truncation notice; one of exactly
        // 4000 passes whole.
        if (body.size() > kModelTextLimit)
            out += body.left(kModelTextLimit) + QStringLiteral("\n…（正文过长已截断）");
        else
            out += body;
        out += QLatin1Char('\n');
    }
    return stripTrailingSpace(out);
}

} // namespace tavi
