#include "core/tools/builtin/web_fetch.h"

#include "core/tools/builtin/web_text.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace tavi {

struct WebFetcher::State {
    std::chrono::milliseconds responseTimeout;
    std::unique_ptr<QNetworkAccessManager> http = std::make_unique<QNetworkAccessManager>();
    QList<QPointer<QNetworkReply>> inFlight;
    bool closed = false;
};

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

} // namespace

QCoro::Task<HttpFetchResult> WebFetcher::_run(std::shared_ptr<State> state, QUrl url) {
    if (state->closed)
        throw HttpFetchException(QStringLiteral("网络连接已关闭"));

    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", kUserAgent);
    request.setRawHeader("Accept-Language", kAcceptLanguage);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(WebFetcher::kMaxRedirects);

    QPointer<QNetworkReply> reply = state->http->get(request);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
        reply.data(), [](QNetworkReply* r) { r->deleteLater(); });
    // Keep the network layer from buffering far past the cap while we are not reading.
    reply->setReadBufferSize(64 * 1024);
    state->inFlight.append(reply);

    // The time limit covers the wait for the response head only; a slow body is bounded by the cap and
    // by the tool's own time limit.
    bool timedOut = false;
    QTimer headTimer;
    headTimer.setSingleShot(true);
    QObject::connect(&headTimer, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        if (reply)
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &headTimer, [&headTimer, reply] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && (status.toInt() < 300 || status.toInt() > 399))
            headTimer.stop();
    });
    headTimer.start(state->responseTimeout);

    QByteArray buffer;
    bool truncated = false;
    while (reply && !reply->isFinished()) {
        co_await qCoro(reply.data()).waitForReadyRead(-1);
        if (!reply || !reply->isOpen())
            break;
        buffer += reply->readAll();
        if (buffer.size() >= WebFetcher::kBodyCap) {
            truncated = true;
            headTimer.stop();
            reply->abort();
            break;
        }
    }
    headTimer.stop();
    state->inFlight.removeAll(reply);
    if (!reply)
        throw HttpFetchException(QStringLiteral("网络连接已关闭"));
    if (!truncated) {
        if (reply->isOpen())
            buffer += reply->readAll();
        if (timedOut) {
            throw HttpFetchException(QStringLiteral("等了 ") +
                                     QString::number(state->responseTimeout.count() / 1000.0) +
                                     QStringLiteral(" 秒没有响应：") + url.toString());
        }
        if (state->closed && reply->error() == QNetworkReply::OperationCanceledError)
            throw HttpFetchException(QStringLiteral("网络连接已关闭"));
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (reply->error() != QNetworkReply::NoError &&
            !(status.isValid() && isHttpStatusError(reply->error())))
            throw HttpFetchException(reply->errorString());
    }

    HttpFetchResult result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->hasRawHeader("content-type"))
        result.contentType = QString::fromLatin1(reply->rawHeader("content-type"));
    result.truncated = truncated;
    result.body = web_text::decodeBody(buffer, result.contentType);
    result.garbled = web_text::looksGarbled(result.body, buffer.size());
    co_return result;
}

WebFetcher::WebFetcher(std::chrono::milliseconds responseTimeout)
    : m_state(std::make_shared<State>()) {
    m_state->responseTimeout = responseTimeout;
}

WebFetcher::~WebFetcher() = default;

std::chrono::milliseconds WebFetcher::responseTimeout() const {
    return m_state->responseTimeout;
}

QCoro::Task<HttpFetchResult> WebFetcher::fetch(const QString& url) {
    // Checked before the coroutine starts, so a bad URL fails without touching the network.
    return _run(m_state, checkedUrl(url));
}

void WebFetcher::close() {
    m_state->closed = true;
    const auto replies = m_state->inFlight;
    for (const QPointer<QNetworkReply>& reply : replies) {
        if (reply)
            reply->abort();
    }
}

} // namespace tavi
