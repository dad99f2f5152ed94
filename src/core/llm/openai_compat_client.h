#pragma once

#include "core/llm/llm_client.h"
#include "core/util/json.h"
#include "core/util/secret_mask.h"

#include <QNetworkAccessManager>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace tavi {

// How long a model request may wait: for the response head, and for the next byte once it streams.
struct ModelTimeLimits {
    std::chrono::milliseconds head{60000}; // no limit when zero
    std::chrono::milliseconds idle{120000};
};

// The model client for OpenAI-compatible chat-completions services over server-sent events. Immutable; every
// stream() has its own HTTP client, made by `clientFactory` and closed when the stream ends in any way.
//
// Two time limits guard a request: the response head must arrive within `head`, and once it has, the
// stream fails when no byte arrives for `idle`. Both end the stream with an LlmException that names the wait;
// what arrived before stays delivered. A redirect is followed only within the endpoint's origin and always
// re-sends the same POST; one to another origin fails the stream without sending anything there. Whatever the
// service says in a failure has the key hidden before it leaves the client (message and body alike).
class OpenAiCompatClient : public LlmClient {
public:
    using ClientFactory = std::function<std::unique_ptr<QNetworkAccessManager>()>;

    using TimeLimits = ModelTimeLimits;
    static constexpr int kMaxRedirects = 5;

    OpenAiCompatClient(QString apiKey, QString baseUrl, QString model, double temperature,
                       ClientFactory clientFactory = defaultClientFactory(), TimeLimits limits = {});

    QCoro::AsyncGenerator<LlmChunk> stream(QList<ChatMessage> messages, QList<ToolSpec> tools,
                                           CancellationToken cancel = {}) override;

    const QString& apiKey() const { return m_apiKey; }
    const QString& baseUrl() const { return m_baseUrl; }
    const QString& model() const { return m_model; }
    double temperature() const { return m_temperature; }
    // Whether requests ask for the token counts at the end of the stream (the provider's `streamUsage`).
    bool requestsUsage() const { return m_requestsUsage; }
    void setRequestsUsage(bool on) { m_requestsUsage = on; }
    const TimeLimits& timeLimits() const { return m_limits; }

    static ClientFactory defaultClientFactory();

private:
    // The endpoint as a URL; LlmException "还没填接口地址，去设置里补一下。" when it has no scheme or host.
    QUrl _endpoint() const;
    Json _buildBody(const QList<ChatMessage>& messages, const QList<ToolSpec>& tools) const;
    // The Chinese message for a non-200 answer, with the detail taken from the body's "error".
    static QString _humanizeError(int status, const QString& body, bool hasImages);
    // The error for a 200 answer without a single "data:" line: its first characters, secrets hidden.
    static QString _notAnEventStream(const QByteArray& bodyStart, const SecretMask& secrets);
    static QCoro::AsyncGenerator<LlmChunk> _run(OpenAiCompatClient self, QList<ChatMessage> messages,
                                                QList<ToolSpec> tools, CancellationToken cancel);

    QString m_apiKey;
    QString m_baseUrl;
    QString m_model;
    double m_temperature;
    bool m_requestsUsage = false;
    ClientFactory m_clientFactory;
    TimeLimits m_limits;
    SecretMask m_secrets;
};

} // namespace tavi
