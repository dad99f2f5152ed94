#pragma once

// The one boundary between Qt text and nlohmann JSON. Wire bodies, tool schemas, stored rows and the
// preferences file keep their key order, so they use ordered_json; QString <-> UTF-8 conversions happen here.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace tavi {

using Json = nlohmann::ordered_json;

inline std::string toUtf8(const QString& s) {
    return s.toStdString();
}
inline QString fromUtf8(const std::string& s) {
    return QString::fromStdString(s);
}

// A JSON text value as QString; anything that is not a string yields std::nullopt.
std::optional<QString> jsonString(const Json& value);
// Member `key` of an object as QString when it is a string.
std::optional<QString> jsonString(const Json& object, const char* key);

// Parse without throwing; std::nullopt on a syntax error (invalid UTF-8 counts as one).
std::optional<Json> parseJson(const QByteArray& bytes);
std::optional<Json> parseJson(const QString& text);

// Compact encoding. Invalid UTF-8 inside strings is replaced, never thrown on.
QByteArray dumpJson(const Json& value);
QString dumpJsonText(const Json& value);

} // namespace tavi
