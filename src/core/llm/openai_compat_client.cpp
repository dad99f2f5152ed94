/*
 * Sends a chat completion as one HTTP POST and turns the streamed response into chunks. Control
 * sits in _run: it resolves the endpoint, builds the JSON body, waits for the response head, then
 * either reads a whole error body or feeds the event stream to a parser read by read. Timeouts,
 * refused redirects and HTTP errors end as LlmExceptions worded for the user. Text quoted from a
 * response body goes through m_secrets before it lands in one, and a new error path has to do the
 * same.
 */
#include "core/llm/openai_compat_client.h"

#include "core/llm/endpoint.h"
#include "core/llm/sse_chunk_parser.h"
#include "core/llm/wire.h"
#include "core/util/http_call.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace tavi {

namespace {

// Shows fractions only when needed: 1500 ms gives "1.5", 30000 ms gives "30".
QString secondsText(std::chrono::milliseconds ms) {
    return QString::number(double(ms.count()) / 1000.0);
}

// Quotes the limit that ran out: the head limit while waiting for the response to start, the idle
// limit for any other wait.
QString expiredMessage(HttpWait wait, const OpenAiCompatClient::TimeLimits& limits) {
    if (wait == HttpWait::head)
        return QStringLiteral("等了 ") + secondsText(limits.head) +
               QStringLiteral(
                   " 秒，模型服务还是没有回应，这次请求已放弃。过会儿再试，或者去设置里检查一下接口地址。");
    return QStringLiteral("模型的回答断了：已经 ") + secondsText(limits.idle) +
           QStringLiteral(" 秒没有收到新内容，这次请求已放弃。");
}

// Looks at the whole history, not just the newest message, because older images are sent again
// too.
bool anyImages(const QList<ChatMessage>& messages) {
    for (const ChatMessage& m : messages) {
        if (!m.images.isEmpty())
            return true;
    }
    return false;
}

const QString kNoEndpoint = QStringLiteral("还没填接口地址，去设置里补一下。");

// A failure from reading the stream as it may be shown: an error event can echo the key.
std::exception_ptr hidingSecrets(std::exception_ptr failure, const SecretMask& secrets) {
    // An exception_ptr cannot be inspected directly, so it is rethrown to find its type. The copy
    // keeps that type, since callers treat LlmException and StreamFormatException differently;
    // other exceptions pass through unchanged.
    try {
        std::rethrow_exception(failure);
    } catch (const LlmException& e) {
        return std::make_exception_ptr(
            LlmException(secrets.apply(e.message()), e.statusCode(),
                         e.body() ? std::optional<QString>(secrets.apply(*e.body())) : std::nullopt));
    } catch (const StreamFormatException& e) {
        return std::make_exception_ptr(StreamFormatException(secrets.apply(e.message())));
    } catch (...) {
        return failure;
    }
}

} // namespace

// m_secrets is built from the member m_apiKey, as the parameter has been moved from by then.
// Members initialise in declaration order, so m_apiKey must stay declared before m_secrets.
OpenAiCompatClient::OpenAiCompatClient(QString apiKey, QString baseUrl, QString model, double temperature,
                                       ClientFactory clientFactory, TimeLimits limits)
    : m_apiKey(std::move(apiKey))
    , m_baseUrl(std::move(baseUrl))
    , m_model(std::move(model))
    , m_temperature(temperature)
    , m_clientFactory(clientFactory ? std::move(clientFactory) : defaultClientFactory())
    , m_limits(limits)
    , m_secrets(QStringList{m_apiKey}) {}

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
    // Text can be a valid URL and still be no web address: "example.com/v1" parses as a bare path
    // without scheme or host, and "localhost:8080/v1" takes "localhost" as its scheme and has no
    // host.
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
    if (m_requestsUsage)
        body["stream_options"] = Json{{"include_usage", true}};
    // Without tools the key is left out altogether instead of being sent as an empty array.
    if (!tools.isEmpty()) {
        Json wireTools = Json::array();
        for (const ToolSpec& t : tools)
            wireTools.push_back(toWire(t));
        body["tools"] = std::move(wireTools);
    }
    body["temperature"] = m_temperature;
    return body;
}

// Picks the sentence by status and appends the service's own error text when the body holds one.
// That text is still unmasked here; the caller masks the result.
QString OpenAiCompatClient::_humanizeError(int status, const QString& body, bool hasImages) {
    std::optional<QString> detail;
    const QByteArray utf8 = body.toUtf8();
    // Rendering an error value recurses through it, so a body nested past the limit gives no detail.
    const auto parsed = jsonDepthWithin(utf8) ? nlohmann::json::parse(utf8.begin(), utf8.end(), nullptr,
                                                                      /*allow_exceptions=*/false)
                                              : nlohmann::json();
    // A failed parse gives a discarded value and an over-deep body a null one; neither is an
    // object, so both end without detail.
    if (parsed.is_object()) {
        if (auto err = parsed.find("error"); err != parsed.end() && !err->is_null())
            detail = SseChunkParser::readErrorField(*err);
    }
    const QString suffix = detail ? QStringLiteral("：") + *detail : QString();
    const QString code = QString::number(status);
    // Comes first so that a request with images gets the image hint; without images, a 400 falls
    // through to the general message below.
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
    // Also takes codes under 400, such as 204, because the caller sends everything except 200
    // here.
    if (status < 500)
        return QStringLiteral("请求失败（HTTP ") + code + QStringLiteral("）") + suffix;
    return QStringLiteral("模型服务端出错了（") + code + QStringLiteral("），过会儿再试") + suffix;
}

QString OpenAiCompatClient::_notAnEventStream(const QByteArray& bodyStart, const SecretMask& secrets) {
    // Masking comes before the cut: a key split at the 200-unit mark would no longer match and its
    // first part would be shown.
    QString text = secrets.apply(QString::fromUtf8(bodyStart).trimmed());
    if (text.isEmpty())
        return QStringLiteral("模型服务的回答是空的（HTTP 200，没有任何内容）。去设置里检查一下接口地址。");
    constexpr qsizetype kQuoted = 200;
    const bool cut = text.size() > kQuoted;
    if (cut) {
        text.truncate(kQuoted);
        // The cut may fall inside a surrogate pair; dropping the stray half leaves 199 units.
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

// The parameters are by value because the body first runs when a chunk is requested, and only
// copies in the coroutine frame are sure to live that long.
QCoro::AsyncGenerator<LlmChunk> OpenAiCompatClient::_run(OpenAiCompatClient self, QList<ChatMessage> messages,
                                                         QList<ToolSpec> tools, CancellationToken cancel) {
    // Resolved before the cancellation test, so a bad address throws even when cancel is already
    // set.
    QUrl url = self._endpoint();
    if (cancel.isCancelled())
        co_return;

    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json; charset=utf-8");
    // With an empty key the header is omitted rather than sent as a bare "Bearer ".
    if (!self.m_apiKey.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + self.m_apiKey.toUtf8());
    request.setRawHeader("Accept", "text/event-stream");
    const bool hasImages = anyImages(messages);

    // Same-origin redirects only, re-sent as the same POST: the key never goes to another origin. The call
    // closes the request however the stream ends, also when the consumer drops the generator at a chunk.
    HttpCall call(self.m_clientFactory(), request, "POST", dumpJson(self._buildBody(messages, tools)),
                  {.redirects = RedirectPolicy::sameOrigin,
                   .maxRedirects = kMaxRedirects,
                   .headLimit = self.m_limits.head,
                   .idleLimit = self.m_limits.idle,
                   .cancel = cancel});
    try {
        if (!co_await call.waitForHead())
            co_return;
    } catch (const HttpRedirectException& e) {
        if (e.reason() == HttpRedirectException::Reason::otherOrigin)
            throw LlmException(
                QStringLiteral("接口地址把请求转到了另一个站点（") + hostText(e.target()) +
                    QStringLiteral("），为了不把 API Key 交给别人，没有跟过去。去设置里把接口地址改成"
                                   "服务商给的正确地址。"),
                e.status());
        // Every redirect failure other than a foreign origin is reported as too many redirects.
        throw LlmException(QStringLiteral("接口地址一直在重定向（超过 ") + QString::number(kMaxRedirects) +
                               QStringLiteral(" 次），去设置里检查一下接口地址。"),
                           e.status());
    }
    // Tested before the status, so a timeout gets its own message and is not taken for a network
    // error when no status arrived.
    if (call.expired())
        throw LlmException(expiredMessage(*call.expired(), self.m_limits));
    QNetworkReply* reply = call.reply();
    const int status = call.status();
    if (status == 0)
        throw NetworkException(self.m_secrets.apply(reply->errorString()));

    // The error body is awaited to its end, because its JSON can only be parsed whole.
    if (status != 200) {
        if (!co_await call.waitForEnd())
            co_return;
        if (call.expired())
            throw LlmException(expiredMessage(*call.expired(), self.m_limits));
        const QString text = QString::fromUtf8(reply->readAll());
        throw LlmException(self.m_secrets.apply(_humanizeError(status, text, hasImages)), status,
                           self.m_secrets.apply(text));
    }

    SseChunkParser parser;
    std::vector<LlmChunk> chunks;
    for (;;) {
        const QByteArray data = reply->read(256 * 1024);
        // Chunks found before a failing line are still delivered, then the failure.
        std::exception_ptr failure;
        // The vector is reused between reads; without clearing it, earlier chunks would be
        // delivered twice.
        chunks.clear();
        if (!data.isEmpty()) {
            try {
                parser.feed(data, chunks);
            } catch (...) {
                // Only stored here, since a catch handler may not contain co_yield; it is rethrown
                // after the loop that delivers the chunks.
                failure = hidingSecrets(std::current_exception(), self.m_secrets);
            }
        } else if (reply->isFinished()) {
            // The body ended (or the connection dropped after the head): whatever was received stands.
            try {
                // finish runs first so that chunks still held by the parser are delivered before a
                // timeout or a missing event stream is reported.
                parser.finish(chunks);
                if (call.expired())
                    throw LlmException(expiredMessage(*call.expired(), self.m_limits));
                if (!parser.sawData())
                    throw LlmException(_notAnEventStream(parser.bodyStart(), self.m_secrets));
            } catch (...) {
                failure = hidingSecrets(std::current_exception(), self.m_secrets);
            }
        } else {
            // Nothing buffered and the reply still open: wait, then read again.
            if (!co_await call.waitForData())
                co_return;
            continue;
        }
        for (LlmChunk& chunk : chunks) {
            if (cancel.isCancelled())
                co_return;
            co_yield std::move(chunk);
            // The consumer may cancel while the generator is suspended at the yield, so the flag
            // is read again on resuming.
            if (cancel.isCancelled())
                co_return;
        }
        if (failure)
            std::rethrow_exception(failure);
        // Tested after the yields, so the chunks of the final read still go out.
        if (parser.isDone())
            co_return; // the rest of the body is not read; `call` closes the request
        // Data is empty here only after the finished branch above has run, so nothing more can
        // come.
        if (data.isEmpty())
            break;
    }
    // Reached only when the body ended without the parser reporting done. The closing chunk is
    // then added here, with "incomplete" if no finish reason was seen.
    if (cancel.isCancelled())
        co_return;
    // Built before the co_yield: GCC 12 mishandles temporaries of a conditional inside a co_yield operand.
    LlmChunk last = DoneChunk{parser.finishReason().value_or(QStringLiteral("incomplete"))};
    co_yield std::move(last);
}

} // namespace tavi
