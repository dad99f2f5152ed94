#include "core/llm/openai_compat_client.h"

#include "core/llm/endpoint.h"
#include "core/llm/sse_chunk_parser.h"
#include "core/llm/wire.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

namespace tavi {

namespace {

// Owns the HTTP client and the reply of one stream. However the stream ends (last chunk, error, cancel, or
// the consumer dropping the generator at a chunk) the reply is aborted and both are released. They are
// released later, not now: the stream may be ending inside one of the reply's own signal emissions.
//
// It also keeps the time limits: a watchdog armed with the head limit when a request goes out, re-armed with
// the idle limit whenever the head or a byte arrives; when it runs out the reply is aborted, which resumes
// the stream's wait at once, and `expired` says which wait it was.
struct Connection {
    enum class Wait { head, body };

    std::unique_ptr<QNetworkAccessManager> http;
    QPointer<QNetworkReply> reply;
    CancellationToken::Registration onCancel;
    QTimer watchdog;
    OpenAiCompatClient::TimeLimits limits;
    Wait waiting = Wait::head;
    std::optional<Wait> expired;

    Connection() {
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &watchdog, [this] {
            if (!reply || reply->isFinished())
                return;
            expired = waiting;
            reply->abort();
        });
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        watchdog.stop();
        onCancel.reset();
        _release();
        if (http)
            http.release()->deleteLater();
    }

    // Makes `next` the reply of this stream (the first request, or one re-sent after a redirect).
    void attach(QNetworkReply* next, const CancellationToken& cancel) {
        _release();
        reply = next;
        onCancel = cancel.onCancel([r = reply] {
            if (r && r->isRunning())
                r->abort();
        });
        waiting = Wait::head;
        _arm(limits.head);
        auto heard = [this] {
            waiting = Wait::body;
            _arm(limits.idle);
        };
        QObject::connect(next, &QNetworkReply::metaDataChanged, &watchdog, heard);
        QObject::connect(next, &QNetworkReply::readyRead, &watchdog, heard);
        QObject::connect(next, &QNetworkReply::finished, &watchdog, [this] { watchdog.stop(); });
    }

private:
    void _arm(std::chrono::milliseconds limit) {
        if (limit.count() > 0)
            watchdog.start(limit);
        else
            watchdog.stop();
    }
    void _release() {
        if (!reply)
            return;
        QObject::disconnect(reply, nullptr, &watchdog, nullptr);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
        reply = nullptr;
    }
};

QString secondsText(std::chrono::milliseconds ms) {
    return QString::number(double(ms.count()) / 1000.0);
}

QString expiredMessage(Connection::Wait wait, const OpenAiCompatClient::TimeLimits& limits) {
    if (wait == Connection::Wait::head)
        return QStringLiteral("等了 ") + secondsText(limits.head) +
               QStringLiteral(
                   " 秒，模型服务还是没有回应，这次请求已放弃。过会儿再试，或者去设置里检查一下接口地址。");
    return QStringLiteral("模型的回答断了：已经 ") + secondsText(limits.idle) +
           QStringLiteral(" 秒没有收到新内容，这次请求已放弃。");
}

bool isFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 307 || status == 308;
}

int portOf(const QUrl& url) {
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

QString hostText(const QUrl& url) {
    return url.port() >= 0 ? url.host() + QLatin1Char(':') + QString::number(url.port()) : url.host();
}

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
                                       ClientFactory clientFactory, TimeLimits limits)
    : m_apiKey(std::move(apiKey))
    , m_baseUrl(std::move(baseUrl))
    , m_model(std::move(model))
    , m_temperature(temperature)
    , m_clientFactory(clientFactory ? std::move(clientFactory) : defaultClientFactory())
    , m_limits(limits) {}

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
            detail = SseChunkParser::readErrorField(*err);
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

QString OpenAiCompatClient::_notAnEventStream(const QByteArray& bodyStart, const QString& apiKey) {
    QString text = QString::fromUtf8(bodyStart).trimmed();
    if (!apiKey.isEmpty())
        text.replace(apiKey, QStringLiteral("***"));
    if (text.isEmpty())
        return QStringLiteral("模型服务的回答是空的（HTTP 200，没有任何内容）。去设置里检查一下接口地址。");
    constexpr qsizetype kQuoted = 200;
    const bool cut = text.size() > kQuoted;
    if (cut) {
        text.truncate(kQuoted);
        if (text.back().isHighSurrogate())
            text.chop(1);
    }
    return QStringLiteral("模型服务的回答不是流式事件（HTTP 200），开头是：「") + text +
           (cut ? QStringLiteral("…") : QString()) + QStringLiteral("」");
}

QCoro::AsyncGenerator<LlmChunk> OpenAiCompatClient::stream(QList<ChatMessage> messages, QList<ToolSpec> tools,
                                                           CancellationToken cancel) {
    // The generator keeps its own copy of the client: the caller's object may be gone before it is read.
    return _run(*this, std::move(messages), std::move(tools), std::move(cancel));
}

QCoro::AsyncGenerator<LlmChunk> OpenAiCompatClient::_run(OpenAiCompatClient self, QList<ChatMessage> messages,
                                                         QList<ToolSpec> tools, CancellationToken cancel) {
    QUrl url = self._endpoint();
    if (cancel.isCancelled())
        co_return;

    auto requestFor = [&self](const QUrl& target) {
        QNetworkRequest request(target);
        request.setRawHeader("Content-Type", "application/json; charset=utf-8");
        if (!self.m_apiKey.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + self.m_apiKey.toUtf8());
        request.setRawHeader("Accept", "text/event-stream");
        // Redirects are looked at here, not followed by the network layer: it would hand the key to any
        // origin and turn the POST of a 301/302 into a GET.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // The watchdog below keeps the time limits; the transfer limit would also cut a quiet reasoning
        // model.
        request.setTransferTimeout(0);
        return request;
    };
    const QByteArray body = dumpJson(self._buildBody(messages, tools));
    const bool hasImages = anyImages(messages);

    Connection conn;
    conn.limits = self.m_limits;
    conn.http = self.m_clientFactory();
    conn.attach(conn.http->post(requestFor(url), body), cancel);

    // Waits for more body or for the end; false once cancelled (the abort above resumes the wait at once).
    auto waitForMore = [&]() -> QCoro::Task<bool> {
        QNetworkReply* reply = conn.reply.data();
        if (!reply->isFinished() && reply->bytesAvailable() == 0)
            co_await qCoro(reply).waitForReadyRead(std::chrono::milliseconds(-1));
        co_return !cancel.isCancelled();
    };

    int status = 0;
    for (int redirects = 0;; ++redirects) {
        // Response head: it comes with the first body bytes or with the end of the reply.
        while (!conn.reply->isFinished() && conn.reply->bytesAvailable() == 0) {
            if (!co_await waitForMore())
                co_return;
        }
        if (cancel.isCancelled())
            co_return;
        if (conn.expired)
            throw LlmException(expiredMessage(*conn.expired, conn.limits));
        const QVariant statusAttr = conn.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusAttr.isValid())
            throw NetworkException(conn.reply->errorString());
        status = statusAttr.toInt();
        const QByteArray location = conn.reply->rawHeader("Location");
        if (!isFollowedRedirect(status) || location.isEmpty())
            break;
        const QUrl target = url.resolved(QUrl::fromEncoded(location));
        if (!sameOrigin(url, target))
            throw LlmException(
                QStringLiteral("接口地址把请求转到了另一个站点（") + hostText(target) +
                    QStringLiteral("），为了不把 API Key 交给别人，没有跟过去。去设置里把接口地址改成"
                                   "服务商给的正确地址。"),
                status);
        if (redirects >= kMaxRedirects)
            throw LlmException(QStringLiteral("接口地址一直在重定向（超过 ") +
                                   QString::number(kMaxRedirects) +
                                   QStringLiteral(" 次），去设置里检查一下接口地址。"),
                               status);
        url = target;
        conn.attach(conn.http->post(requestFor(url), body), cancel);
    }

    QNetworkReply* reply = conn.reply.data();
    if (status != 200) {
        if (!reply->isFinished())
            co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
        if (cancel.isCancelled())
            co_return;
        if (conn.expired)
            throw LlmException(expiredMessage(*conn.expired, conn.limits));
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
                if (conn.expired)
                    throw LlmException(expiredMessage(*conn.expired, conn.limits));
                if (!parser.sawData())
                    throw LlmException(_notAnEventStream(parser.bodyStart(), self.m_apiKey));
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
