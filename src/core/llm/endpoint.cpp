/*
 * Builds the request address from a configured base URL by string edits alone; whether it is valid
 * is not checked.
 */
#include "core/llm/endpoint.h"

namespace tavi {

QString chatCompletionsUrl(const QString& baseUrl) {
    QString url = baseUrl.trimmed();
    if (url.isEmpty())
        return {};
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    static const QString kSuffix = QStringLiteral("/chat/completions");
    if (url.endsWith(kSuffix))
        return url;
    return url + kSuffix;
}

} // namespace tavi
