/*
 * Implements the exception that carries a failed request's message with its optional HTTP status
 * and body; without a status, toString prints null.
 */
#include "core/llm/llm_client.h"

namespace tavi {

LlmException::LlmException(QString message, std::optional<int> statusCode, std::optional<QString> body)
    : TaviException(std::move(message))
    , m_statusCode(statusCode)
    , m_body(std::move(body)) {}

QString LlmException::toString() const {
    const QString status = m_statusCode ? QString::number(*m_statusCode) : QStringLiteral("null");
    return QStringLiteral("LlmException(") + status + QStringLiteral("): ") + message();
}

} // namespace tavi
