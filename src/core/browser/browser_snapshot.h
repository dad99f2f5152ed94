#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tavi {

// Which way the scroll script moves the page; the name is the word the script and the tool use.
enum class ScrollDirection { up, down, top, bottom };
QString scrollDirectionName(ScrollDirection direction);
// Exact (case-sensitive) name match; std::nullopt for anything else.
std::optional<ScrollDirection> parseScrollDirection(const QString& name);

// One numbered interactive element of a snapshot.
struct BrowserNode {
    QString ref;
    QString role = QStringLiteral("element");
    QString name;
    std::optional<QString> value;

    // [ref] role "name" (值: "value")
    QString toLine() const;
    bool operator==(const BrowserNode&) const = default;
};

// What the snapshot script saw on the page: address, title, numbered elements, readable text.
struct BrowserSnapshot {
    QString url;
    QString title;
    QList<BrowserNode> nodes;
    QString note;
    QString text;

    // Decodes the snapshot script's payload; anything undecodable becomes a snapshot whose text is the
    // raw result, so the model still sees what came back.
    static BrowserSnapshot fromScriptResult(const QString& result);

    // The text the browser tools hand to the model.
    QString toModelText() const;
    bool operator==(const BrowserSnapshot&) const = default;
};

} // namespace tavi
