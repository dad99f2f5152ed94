#include "core/tools/builtin/web_fetch.h"

#include "core/tools/builtin/web_text.h"

#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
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

// One signal for every reason to look at the reply again: data, the end, or the reply being deleted with
// its manager (which emits neither readyRead nor finished).
class ReplyWaker : public QObject {
    Q_OBJECT
public:
    explicit ReplyWaker(QNetworkReply* reply) {
        connect(reply, &QNetworkReply::readyRead, this, &ReplyWaker::wake);
        connect(reply, &QNetworkReply::finished, this, &ReplyWaker::wake);
        connect(reply, &QObject::destroyed, this, &ReplyWaker::wake);
    }
Q_SIGNALS:
    void wake();
};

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
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kFetchMaxRedirects);

    // The manager owns the reply; it may be deleted with the manager while we wait, hence the guard.
    QPointer<QNetworkReply> reply = http->get(request);
    struct Release {
        QPointer<QNetworkReply>& reply;
        ~Release() {
            if (reply)
                reply->deleteLater();
        }
    } release{reply};
    // Keep the network layer from buffering far past the cap while we are not reading.
    reply->setReadBufferSize(64 * 1024);

    // The time limit covers the wait for the response head only; the body is bounded by the cap and by the
    // tool's own time limit.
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
    headTimer.start(responseTimeout);

    QByteArray buffer;
    bool truncated = false;
    ReplyWaker waker(reply);
    while (reply && !reply->isFinished()) {
        if (reply->bytesAvailable() == 0)
            co_await qCoro(&waker, &ReplyWaker::wake);
        if (!reply || !reply->isOpen())
            break;
        buffer += reply->readAll();
        if (buffer.size() >= kFetchBodyCap) {
            truncated = true;
            headTimer.stop();
            reply->abort();
            break;
        }
    }
    headTimer.stop();
    if (!reply)
        throw closedClient();
    if (!truncated) {
        if (reply->isOpen())
            buffer += reply->readAll();
        if (timedOut) {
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
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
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

#include "web_fetch.moc"
