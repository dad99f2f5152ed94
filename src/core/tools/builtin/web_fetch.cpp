#include "core/tools/builtin/web_fetch.h"

#include "core/tools/builtin/web_text.h"
#include "core/util/http_call.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace tavi {

namespace {

const QByteArray kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/149.0.0.0 Safari/537.36";
const QByteArray kAcceptLanguage = "zh-CN,zh;q=0.9,en;q=0.8";

// Errors QNetworkReply derives from an HTTP status; the status itself is the answer then.
bool isHttpStatusError(QNetworkReply::NetworkError error) {
    const int code = int(error);
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

QUrl checkedUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        throw InvalidUrlException(QStringLiteral("URL 不合法：") + text);
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))
        throw InvalidUrlException(QStringLiteral("只支持 http/https，收到的是 ") + scheme);
    if (url.host().isEmpty())
        throw InvalidUrlException(QStringLiteral("URL 不合法：") + text);
    return url;
}

HttpFetchException closedClient() {
    return HttpFetchException(QStringLiteral("网络连接已关闭"));
}

QCoro::Task<HttpFetchResult> run(QPointer<QNetworkAccessManager> http, QUrl url,
                                 std::chrono::milliseconds responseTimeout) {
    if (!http)
        throw closedClient();

    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", kUserAgent);
    request.setRawHeader("Accept-Language", kAcceptLanguage);
    // The time limit covers the wait for the response head only; the body is bounded by the cap and by the
    // tool's own time limit. The network layer buffers little past the cap while we are not reading.
    HttpCall call(http.data(), request, "GET", {},
                  {.redirects = RedirectPolicy::noLessSafe,
                   .maxRedirects = kFetchMaxRedirects,
                   .headLimit = responseTimeout,
                   .readBufferSize = 64 * 1024});

    QByteArray buffer;
    bool truncated = false;
    while (call.reply() && !call.reply()->isFinished()) {
        co_await call.waitForData();
        QNetworkReply* reply = call.reply();
        if (!reply || !reply->isOpen())
            break;
        buffer += reply->readAll();
        if (buffer.size() >= kFetchBodyCap) {
            truncated = true;
            call.abort();
            break;
        }
    }
    QNetworkReply* reply = call.reply();
    // The manager was deleted meanwhile, and the reply with it.
    if (!reply)
        throw closedClient();
    if (!truncated) {
        if (reply->isOpen())
            buffer += reply->readAll();
        if (call.expired()) {
            throw HttpFetchException(QStringLiteral("等了 ") +
                                     QString::number(responseTimeout.count() / 1000.0) +
                                     QStringLiteral(" 秒没有响应：") + url.toString());
        }
        if (reply->error() == QNetworkReply::OperationCanceledError)
            throw closedClient();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (reply->error() != QNetworkReply::NoError &&
            !(status.isValid() && isHttpStatusError(reply->error())))
            throw HttpFetchException(reply->errorString());
    }

    HttpFetchResult result;
    result.status = call.status();
    if (reply->hasRawHeader("content-type"))
        result.contentType = QString::fromLatin1(reply->rawHeader("content-type"));
    result.truncated = truncated;
    result.body = web_text::decodeBody(buffer, result.contentType);
    result.garbled = web_text::looksGarbled(result.body, buffer.size());
    co_return result;
}

} // namespace

QCoro::Task<HttpFetchResult> fetchPage(QNetworkAccessManager* http, const QString& url,
                                       std::chrono::milliseconds responseTimeout) {
    // Checked before the coroutine starts, so a bad URL fails without touching the network.
    return run(QPointer<QNetworkAccessManager>(http), checkedUrl(url), responseTimeout);
}

WebFetcher::WebFetcher(std::chrono::milliseconds responseTimeout)
    : m_responseTimeout(responseTimeout)
    , m_http(std::make_unique<QNetworkAccessManager>()) {}

WebFetcher::~WebFetcher() = default;

QCoro::Task<HttpFetchResult> WebFetcher::fetch(const QString& url) {
    // A closed fetcher hands a null client on, so the refusal arrives through the task like any failure.
    return fetchPage(m_closed ? nullptr : m_http.get(), url, m_responseTimeout);
}

void WebFetcher::close() {
    m_closed = true;
    for (QNetworkReply* reply : m_http->findChildren<QNetworkReply*>())
        reply->abort();
}

} // namespace tavi
