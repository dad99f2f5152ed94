#include "core/llm/openai_compat_client.h"

#include "core/llm/endpoint.h"
#include "core/llm/sse_chunk_parser.h"
#include "core/llm/wire.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <qcoro/qcoronetworkreply.h>

namespace tavi {

namespace {

// Owns the HTTP client and the reply of one stream. However the stream ends (last chunk, error, cancel, or
// the consumer dropping the generator at a chunk) the reply is aborted and both are released. They are
// released later, not now: the stream may be ending inside one of the reply's own signal emissions.
struct Connection {
    std::unique_ptr<QNetworkAccessManager> http;
    QPointer<QNetworkReply> reply;
    CancellationToken::Registration onCancel;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        onCancel.reset();
        if (reply) {
            if (reply->isRunning())
                reply->abort();
            reply->deleteLater();
        }
        if (http)
            http.release()->deleteLater();
    }
};

bool anyImages(const QList<ChatMessage>& messages) {
    for (const ChatMessage& m : messages) {
        if (!m.images.isEmpty())
            return true;
    }
    return false;
}

const QString kNoEndpoint = QStringLiteral("还没填接口地址，去设置里补一下。");

} // namespace

OpenAiCompatClient::OpenAiCompatClient(QString apiKey, QString baseUrl, QString model, double temperature,
                                       ClientFactory clientFactory)
    : m_apiKey(std::move(apiKey))
    , m_baseUrl(std::move(baseUrl))
    , m_model(std::move(model))
    , m_temperature(temperature)
    , m_clientFactory(clientFactory ? std::move(clientFactory) : defaultClientFactory()) {}

OpenAiCompatClient::ClientFactory OpenAiCompatClient::defaultClientFactory() {
    return [] { return std::make_unique<QNetworkAccessManager>(); };
}

QUrl OpenAiCompatClient::_endpoint() const {
    const QString text = chatCompletionsUrl(m_baseUrl);
    if (text.isEmpty())
        throw LlmException(kNoEndpoint);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        throw TaviException(url.errorString());
    if (url.scheme().isEmpty() || url.host().isEmpty())
        throw LlmException(kNoEndpoint);
    return url;
}

Json OpenAiCompatClient::_buildBody(const QList<ChatMessage>& messages, const QList<ToolSpec>& tools) const {
    Json body = Json::object();
    body["model"] = toUtf8(m_model);
    Json wireMessages = Json::array();
    for (const ChatMessage& m : messages)
        wireMessages.push_back(toWire(m));
    body["messages"] = std::move(wireMessages);
    body["stream"] = true;
    if (!tools.isEmpty()) {
        Json wireTools = Json::array();
        for (const ToolSpec& t : tools)
            wireTools.push_back(toWire(t));
        body["tools"] = std::move(wireTools);
    }
    body["temperature"] = m_temperature;
    return body;
}

QString OpenAiCompatClient::_humanizeError(int status, const QString& body, bool hasImages) {
    std::optional<QString> detail;
    const QByteArray utf8 = body.toUtf8();
    const auto parsed = nlohmann::json::parse(utf8.begin(), utf8.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
        if (auto err = parsed.find("error"); err != parsed.end() && !err->is_null())
            detail = SseChunkParser::_readErrorField(*err);
    }
    const QString suffix = detail ? QStringLiteral("：") + *detail : QString();
    const QString code = QString::number(status);
    if (hasImages && (status == 400 || status == 413 || status == 415 || status == 422))
        return QStringLiteral("这个模型可能不支持图片，或者这张图太大了。去设置里换一个能看图的试试") +
               suffix;
    if (status == 401 || status == 403)
        return QStringLiteral("API Key 不对或没权限，去设置里检查一下") + suffix;
    if (status == 402)
        return QStringLiteral("账户余额不足了") + suffix;
    if (status == 404)
        return QStringLiteral("地址或模型名不对（HTTP 404）") + suffix +
               QStringLiteral("。去设置里对一下这两栏。");
    if (status == 429)
        return QStringLiteral("请求太频繁，等一下再试") + suffix;
    if (status < 500)
        return QStringLiteral("请求失败（HTTP ") + code + QStringLiteral("）") + suffix;
    return QStringLiteral("模型服务端出错了（") + code + QStringLiteral("），过会儿再试") + suffix;
}

QCoro::AsyncGenerator<LlmChunk> OpenAiCompatClient::stream(QList<ChatMessage> messages, QList<ToolSpec> tools,
                                                           CancellationToken cancel) {
    // The generator keeps its own copy of the client: the caller's object may be gone before it is read.
    return _run(*this, std::move(messages), std::move(tools), std::move(cancel));
}

QCoro::AsyncGenerator<LlmChunk> OpenAiCompatClient::_run(OpenAiCompatClient self, QList<ChatMessage> messages,
                                                         QList<ToolSpec> tools, CancellationToken cancel) {
    const QUrl url = self._endpoint();
    if (cancel.isCancelled())
        co_return;

    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json; charset=utf-8");
    if (!self.m_apiKey.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + self.m_apiKey.toUtf8());
    request.setRawHeader("Accept", "text/event-stream");
    // A transfer time limit would cut a reasoning model that thinks quietly for minutes.
    request.setTransferTimeout(0);
    const QByteArray body = dumpJson(self._buildBody(messages, tools));
    const bool hasImages = anyImages(messages);

    Connection conn;
    conn.http = self.m_clientFactory();
    conn.reply = conn.http->post(request, body);
    QNetworkReply* reply = conn.reply.data();
    conn.onCancel = cancel.onCancel([r = conn.reply] {
        if (r && r->isRunning())
            r->abort();
    });

    // Waits for more body or for the end; false once cancelled (the abort above resumes the wait at once).
    auto waitForMore = [&]() -> QCoro::Task<bool> {
        if (!reply->isFinished() && reply->bytesAvailable() == 0)
            co_await qCoro(reply).waitForReadyRead(std::chrono::milliseconds(-1));
        co_return !cancel.isCancelled();
    };

    // Response head: it comes with the first body bytes or with the end of the reply.
    while (!reply->isFinished() && reply->bytesAvailable() == 0) {
        if (!co_await waitForMore())
            co_return;
    }
    if (cancel.isCancelled())
        co_return;
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttr.isValid())
        throw NetworkException(reply->errorString());
    const int status = statusAttr.toInt();
    if (status != 200) {
        if (!reply->isFinished())
            co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
        if (cancel.isCancelled())
            co_return;
        const QString text = QString::fromUtf8(reply->readAll());
        throw LlmException(_humanizeError(status, text, hasImages), status, text);
    }

    SseChunkParser parser;
    std::vector<LlmChunk> chunks;
    for (;;) {
        const QByteArray data = reply->read(256 * 1024);
        // Chunks found before a failing line are still delivered, then the failure.
        std::exception_ptr failure;
        chunks.clear();
        if (!data.isEmpty()) {
            try {
                parser.feed(data, chunks);
            } catch (...) {
                failure = std::current_exception();
            }
        } else if (reply->isFinished()) {
            // The body ended (or the connection dropped after the head): whatever was received stands.
            try {
                parser.finish(chunks);
            } catch (...) {
                failure = std::current_exception();
            }
        } else {
            if (!co_await waitForMore())
                co_return;
            continue;
        }
        for (LlmChunk& chunk : chunks) {
            if (cancel.isCancelled())
                co_return;
            co_yield std::move(chunk);
            if (cancel.isCancelled())
                co_return;
        }
        if (failure)
            std::rethrow_exception(failure);
        if (parser.isDone())
            co_return; // the rest of the body is not read; `conn` closes the request
        if (data.isEmpty())
            break;
    }
    if (cancel.isCancelled())
        co_return;
    // Built before the co_yield: GCC 12 mishandles temporaries of a conditional inside a co_yield operand.
    LlmChunk last = DoneChunk{parser.finishReason().value_or(QStringLiteral("incomplete"))};
    co_yield std::move(last);
}

} // namespace tavi
