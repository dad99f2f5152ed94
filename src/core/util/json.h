#pragma once

// The one boundary between Qt text and nlohmann JSON. Wire bodies, tool schemas, stored rows and the
// preferences file keep their key order, so they use ordered_json; QString <-> UTF-8 conversions happen here.

#include <QByteArray>
#include <QString>
#include <QStringConverter>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstring>
#include <optional>

namespace tavi {

using Json = nlohmann::ordered_json;

inline std::string toUtf8(const QString& s) {
    return s.toStdString();
}
// Not QString::fromUtf8 for text that starts with U+FEFF, which it drops as if it were a byte-order mark: a
// text value that starts with that character keeps it. Any other text reads the same either way, and
// QString::fromUtf8 does without setting up a decoder.
inline QString fromUtf8(const char* data, qsizetype size) {
    if (size < 3 || std::memcmp(data, "\xEF\xBB\xBF", 3) != 0)
        return QString::fromUtf8(data, size);
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(data, size));
}
inline QString fromUtf8(const std::string& s) {
    return fromUtf8(s.data(), qsizetype(s.size()));
}

// A JSON text value as QString; anything that is not a string yields std::nullopt.
std::optional<QString> jsonString(const Json& value);
// Member `key` of an object as QString when it is a string.
std::optional<QString> jsonString(const Json& object, const char* key);

// How deeply arrays and objects may nest in JSON from outside (files, rows, the model, pages). The parser
// itself keeps its own stack, but copying, comparing or dumping the result recurses once per level: 100,000
// nested brackets (200 KB) parse fine and then overflow the stack. Nothing this program reads or writes comes
// near this depth, so deeper text is treated as unreadable, like broken JSON.
inline constexpr int kMaxJsonDepth = 64;

// False when `text` nests arrays and objects deeper than `limit`. Counts brackets outside strings in one pass
// without parsing, so it is checked before anything recursive sees the text. For valid JSON the count is the
// nesting depth exactly; for broken JSON it says nothing the parse will not also refuse.
bool jsonDepthWithin(QByteArrayView text, int limit = kMaxJsonDepth);

// Parse without throwing; std::nullopt on a syntax error (invalid UTF-8 counts as one) and on nesting deeper
// than kMaxJsonDepth.
std::optional<Json> parseJson(const QByteArray& bytes);
std::optional<Json> parseJson(const QString& text);

// Compact encoding. Invalid UTF-8 inside strings is replaced, never thrown on.
QByteArray dumpJson(const Json& value);
QString dumpJsonText(const Json& value);
// Appends `utf8` (valid UTF-8) as a JSON string, quotes included, byte for byte what dumpJson writes for it:
// the short escapes, other control characters as \u00XX, everything else as it is. For lines written without
// building a JSON value first.
void appendJsonString(QByteArray& out, QByteArrayView utf8);
// The same written at `out`, which has room for jsonStringRoom(size) bytes: the end of what was written.
constexpr qsizetype jsonStringRoom(qsizetype size) {
    return 6 * size + 2;
}
char* writeJsonString(char* out, QByteArrayView utf8);
// The same for bytes that may not be UTF-8: nullptr unless they are well-formed UTF-8 (no overlong forms,
// surrogates or code points past U+10FFFF), which Qt reads into a QString and back unchanged.
char* writeJsonStringOfUtf8(char* out, QByteArrayView bytes);

} // namespace tavi
