#pragma once

#include "core/llm/llm_client.h"
#include "core/util/json.h"

#include <QNetworkAccessManager>
#include <QUrl>

#include <functional>
#include <memory>

namespace tavi {

// The model client for OpenAI-compatible chat-completions services over server-sent events. Immutable; every
// stream() has its own HTTP client, made by `clientFactory` and closed when the stream ends in any way.
class OpenAiCompatClient : public LlmClient {
public:
    using ClientFactory = std::function<std::unique_ptr<QNetworkAccessManager>()>;

    OpenAiCompatClient(QString apiKey, QString baseUrl, QString model, double temperature,
                       ClientFactory clientFactory = defaultClientFactory());

    QCoro::AsyncGenerator<LlmChunk> stream(QList<ChatMessage> messages, QList<ToolSpec> tools,
                                           CancellationToken cancel = {}) override;

    const QString& apiKey() const { return m_apiKey; }
    const QString& baseUrl() const { return m_baseUrl; }
    const QString& model() const { return m_model; }
    double temperature() const { return m_temperature; }

    // The endpoint as a URL; LlmException "还没填接口地址，去设置里补一下。" when it has no scheme or host.
    QUrl _endpoint() const;
    Json _buildBody(const QList<ChatMessage>& messages, const QList<ToolSpec>& tools) const;
    // The Chinese message for a non-200 answer, with the detail taken from the body's "error".
    static QString _humanizeError(int status, const QString& body, bool hasImages);

    static ClientFactory defaultClientFactory();

private:
    static QCoro::AsyncGenerator<LlmChunk> _run(OpenAiCompatClient self, QList<ChatMessage> messages,
                                                QList<ToolSpec> tools, CancellationToken cancel);

    QString m_apiKey;
    QString m_baseUrl;
    QString m_model;
    double m_temperature;
    ClientFactory m_clientFactory;
};

} // namespace tavi
