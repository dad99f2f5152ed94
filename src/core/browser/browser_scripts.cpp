/*
 * Builds the page scripts for browser actions and reads back what they return. Outgoing, a
 * template is loaded from the resources, copied, and its placeholders are replaced with the call's
 * values. Incoming, the raw result text is decoded to a JSON object whose status decides between a
 * normal return and a BrowserException with a message.
 */
#include "core/browser/browser_scripts.h"

#include "core/browser/browser_exception.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace tavi {

namespace {

// The scripts are compiled-in resources; reading them once per process keeps every call cheap.
const QString& scriptResource(const QString& name) {
    static QHash<QString, QString> cache;
    auto it = cache.find(name);
    if (it != cache.end())
        return *it;
    QFile file(QStringLiteral(":/core/browser/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("page script %s is missing from the resources", qPrintable(name));
    return *cache.insert(name, QString::fromUtf8(file.readAll()));
}

std::optional<Json> parseLenient(const QString& text) {
    return parseJson(text);
}

} // namespace

int parseBrowserRef(const QString& ref) {
    // A sign passes, and no range is checked here. A number too big for int, such as 99999999999,
    // matches the pattern but fails toInt and ends in the exception too.
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = ref.trimmed();
    if (pattern.match(trimmed).hasMatch()) {
        bool ok = false;
        const int number = trimmed.toInt(&ok, 10);
        if (ok)
            return number;
    }
    throw BrowserException(
        QLatin1Char('"') + ref + QLatin1Char('"') +
        QStringLiteral(" 不是一个编号。编号是 browser_snapshot 里方括号里的数字，比如 3。"));
}

std::optional<Json> decodeScriptPayload(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    std::optional<Json> value = parseLenient(trimmed);
    // A result may arrive as a JSON string that itself holds the object, so one more layer is
    // parsed.
    if (value && value->is_string())
        value = parseLenient(fromUtf8(value->get_ref<const std::string&>()));
    // Covers quoted text that is not valid JSON as a whole, such as '{"status":"ok"}' in single
    // quotes: one character is cut from each side and the rest is parsed.
    if (!value && trimmed.size() >= 2) {
        const QChar first = trimmed.front();
        const QChar last = trimmed.back();
        if ((first == u'"' && last == u'"') || (first == u'\'' && last == u'\''))
            value = parseLenient(trimmed.mid(1, trimmed.size() - 2));
    }
    if (value && value->is_object())
        return value;
    return std::nullopt;
}

QString jsonValueText(const Json& value) {
    if (value.is_null())
        return QString();
    if (value.is_string())
        return fromUtf8(value.get_ref<const std::string&>());
    return dumpJsonText(value);
}

void ensureBrowserScriptOk(const QString& result) {
    const std::optional<Json> payload = decodeScriptPayload(result);
    QString status;
    if (payload) {
        auto it = payload->find("status");
        if (it != payload->end())
            status = jsonValueText(*it);
    }
    if (status == QStringLiteral("ok"))
        return;
    if (status == QStringLiteral("stale"))
        throw BrowserException(
            QStringLiteral("这个编号已经失效了（页面变过）。重新 browser_snapshot 一次，用新的编号。"));
    if (status == QStringLiteral("error")) {
        // payload has a value here, because status stays empty without one.
        auto it = payload->find("message");
        const QString message =
            (it == payload->end() || it->is_null()) ? QStringLiteral("原因不明") : jsonValueText(*it);
        throw BrowserException(QStringLiteral("页面上没做成：") + message);
    }
    throw BrowserException(QStringLiteral("页面上没做成，它返回了看不懂的东西：") + result);
}

QString browserSnapshotJs() {
    return scriptResource(QStringLiteral("snapshot.js"));
}

QString browserClickJs(int ref) {
    // This is a copy, so replace() leaves the cached template with its placeholder for the next
    // call.
    QString script = scriptResource(QStringLiteral("click.js"));
    return script.replace(QStringLiteral("__REF__"), QString::number(ref));
}

QString browserTypeJs(int ref, const QString& text) {
    QString script = scriptResource(QStringLiteral("type.js"));
    // The number goes in before the text; the other way round, a typed "__REF__" would be replaced
    // as well.
    script.replace(QStringLiteral("__REF__"), QString::number(ref));
    return script.replace(QStringLiteral("__TEXT__"), jsStringLiteral(text));
}

QString browserScrollJs(ScrollDirection direction, double amount) {
    QString script = scriptResource(QStringLiteral("scroll.js"));
    script.replace(QStringLiteral("__DIR__"), scrollDirectionName(direction));
    // Out-of-range amounts are pulled in: 0 becomes "0.10" and 9 becomes "5.00".
    return script.replace(QStringLiteral("__AMOUNT__"),
                          QString::number(std::clamp(amount, 0.1, 5.0), 'f', 2));
}

QString jsStringLiteral(const QString& text) {
    QString literal = dumpJsonText(Json(toUtf8(text)));
    // JSON allows these two separators raw, but JavaScript before ES2019 treats them as line ends,
    // which a string literal may not contain.
    literal.replace(QChar(0x2028), QStringLiteral("\\u2028"));
    literal.replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return literal;
}

} // namespace tavi
