#pragma once

#include <QFlags>
#include <QList>
#include <QString>
#include <QStringView>

namespace tavi::markdown {

// The styles a run sits inside; they nest in any combination.
enum class Emphasis { Strong = 1, Strike = 2, Italic = 4 };
Q_DECLARE_FLAGS(EmphasisSet, Emphasis)
Q_DECLARE_OPERATORS_FOR_FLAGS(EmphasisSet)

// Colour of the innermost strong (ink) or strikethrough (inkSoft) around a run; Inherit when neither.
enum class Tint { Inherit, Ink, InkSoft };

// One styled piece of a block's text. A plain run with no emphasis has no style of its own and takes the
// enclosing text's style; every other run has a full style derived from the block's base style.
struct InlineRun {
    enum class Kind { Plain, Code, Link };

    Kind kind = Kind::Plain;
    QString text;   // what is shown: the text, the code, or the link's label
    QString target; // Link only: the target as written
    EmphasisSet emphasis;
    Tint tint = Tint::Inherit;

    bool inheritsStyle() const { return kind == Kind::Plain && !emphasis; }
    bool operator==(const InlineRun&) const = default;
};

// The runs of one block's text: code spans, strong, strikethrough, emphasis, links written as label and
// target, and bare http(s) addresses. Never fails: a marker without its partner is literal text.
QList<InlineRun> parseInline(QStringView text);

// Length of the bare address starting exactly at `from` ("https?://" and then no white space, brackets or
// full-width marks), or 0 when there is none.
qsizetype urlLengthAt(QStringView text, qsizetype from);

} // namespace tavi::markdown
