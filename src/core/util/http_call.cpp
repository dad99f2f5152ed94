/*
 * Runs one HTTP exchange for a coroutine. The constructor sends the request, and the reply's
 * signals move a single-shot watchdog from the head limit to the idle limit. A Wait suspends the
 * coroutine until data, the end or the loss of the reply. A limit or a cancel only aborts the
 * reply, and the finished signal that follows resumes the Wait. Redirects kept within the origin
 * are resent from waitForHead(), which replaces the reply, so a pointer from reply() does not stay
 * valid across it.
 */
#include "core/util/http_call.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace tavi {

namespace {

// A 303 asks for a GET in place of the original method, so it cannot be answered by sending the
// same request again.
bool isFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 307 || status == 308;
}

// Fills in the default port, so an https address without a port and one naming 443 count as the
// same origin.
int portOf(const QUrl& url) {
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

QString redirectText(HttpRedirectException::Reason reason, const QUrl& target) {
    if (reason == HttpRedirectException::Reason::otherOrigin)
        return QStringLiteral("请求被转到了另一个站点（") + hostText(target) +
               QStringLiteral("），没有跟过去。");
    return QStringLiteral("重定向的次数太多了。");
}

} // namespace

QString hostText(const QUrl& url) {
    return url.port() >= 0 ? url.host() + QLatin1Char(':') + QString::number(url.port()) : url.host();
}

HttpRedirectException::HttpRedirectException(Reason reason, int status, QUrl target)
    : TaviException(redirectText(reason, target))
    , m_reason(reason)
    , m_status(status)
    , m_target(std::move(target)) {}

// m_url is read from the member m_request, not the moved-from parameter, which relies on m_request
// being declared before m_url.
HttpCall::HttpCall(QNetworkAccessManager* http, QNetworkRequest request, QByteArray verb, QByteArray body,
                   HttpCallOptions options)
    : m_http(http)
    , m_request(std::move(request))
    , m_url(m_request.url())
    , m_verb(std::move(verb))
    , m_body(std::move(body))
    , m_options(std::move(options)) {
    m_watchdog.setSingleShot(true);
    QObject::connect(&m_watchdog, &QTimer::timeout, &m_watchdog, [this] {
        if (!m_reply || m_reply->isFinished())
            return;
        // Recorded before abort(), which resumes the waiting coroutine from inside the call; that
        // code may read expired() straight away.
        m_expired = m_waiting;
        m_reply->abort();
    });
    // Must come before onCancel(): with a token already cancelled, that calls abort() on the spot,
    // and there has to be a reply to abort.
    _send();
    // Registered once for the whole call: it aborts whichever request is in force.
    m_onCancel = m_options.cancel.onCancel([this] { abort(); });
}

HttpCall::HttpCall(std::unique_ptr<QNetworkAccessManager> http, QNetworkRequest request, QByteArray verb,
                   QByteArray body, HttpCallOptions options)
    : HttpCall(http.get(), std::move(request), std::move(verb), std::move(body), std::move(options)) {
    m_ownedHttp = std::move(http);
}

HttpCall::~HttpCall() {
    // A wait left behind by a frame that went without finishing it stays suspended: resuming it here would
    // run its code on a call half torn down.
    if (m_wait) {
        // Has to precede _release(), whose abort() would otherwise wake the wait. Clearing m_call
        // keeps the Wait's destructor from reaching into a dead call.
        m_wait->_disconnect();
        m_wait->m_call = nullptr;
    }
    m_watchdog.stop();
    m_onCancel.reset();
    _release();
    if (m_ownedHttp)
        m_ownedHttp.release()->deleteLater();
}

void HttpCall::_send() {
    _release();
    // With the manager deleted, m_reply stays null and isGone() reports it.
    if (!m_http)
        return;
    QNetworkRequest request = m_request;
    request.setUrl(m_url);
    if (m_options.redirects == RedirectPolicy::sameOrigin) {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    } else {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(m_options.maxRedirects);
    }
    // The limits here replace the network layer's transfer limit, which would also cut a quiet reasoning
    // model's stream.
    request.setTransferTimeout(0);

    QNetworkReply* reply = nullptr;
    if (m_verb == "GET")
        reply = m_http->get(request);
    else if (m_verb == "POST")
        reply = m_http->post(request, m_body);
    else
        reply = m_http->sendCustomRequest(request, m_verb, m_body);
    m_reply = reply;
    if (m_options.readBufferSize > 0)
        reply->setReadBufferSize(m_options.readBufferSize);

    // Each request sent gets the full head limit: with 10 s and two redirects followed by
    // waitForHead(), three limits of 10 s apply one after another.
    m_waiting = HttpWait::head;
    _arm(m_options.headLimit);
    // HttpCall is no QObject, so the watchdog serves as context object, which lets _release() cut
    // all these connections with one disconnect.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_watchdog, [this] { _heard(); });
    QObject::connect(reply, &QNetworkReply::readyRead, &m_watchdog, [this] { _heard(); });
    QObject::connect(reply, &QNetworkReply::finished, &m_watchdog, [this] { m_watchdog.stop(); });
}

void HttpCall::_heard() {
    if (!m_reply)
        return;
    if (m_waiting == HttpWait::head && m_options.redirects == RedirectPolicy::noLessSafe) {
        // A redirect the network layer is about to follow is not the head yet.
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Returning here leaves the head timer running: with a limit of 10 s, a 302 after 4 s
        // leaves 6 s for the final head.
        if (!status.isValid() || (status.toInt() >= 300 && status.toInt() <= 399))
            return;
    }
    m_waiting = HttpWait::body;
    _arm(m_options.idleLimit);
}

// Starting a running timer restarts it, so each piece of the body renews the idle limit. A zero
// limit must stop it, or the head limit would go on into the body.
void HttpCall::_arm(std::chrono::milliseconds limit) {
    if (limit.count() > 0)
        m_watchdog.start(limit);
    else
        m_watchdog.stop();
}

void HttpCall::_release() {
    if (!m_reply)
        return;
    // m_reply is cleared and the slots are cut before abort(), so its signals cannot re-enter this
    // call.
    QNetworkReply* reply = std::exchange(m_reply, nullptr);
    QObject::disconnect(reply, nullptr, &m_watchdog, nullptr);
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}

int HttpCall::status() const {
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

void HttpCall::abort() {
    if (m_reply && m_reply->isRunning())
        m_reply->abort();
}

QCoro::Task<bool> HttpCall::waitForHead() {
    for (int redirects = 0;; ++redirects) {
        while (m_reply && !m_reply->isFinished() && m_reply->bytesAvailable() == 0) {
            if (!co_await waitForData())
                co_return false;
        }
        // Also reached without any wait, when the reply had already finished or was gone.
        if (isCancelled() || !m_reply)
            co_return false;
        // An expired limit is tested before the redirect, so a 302 cut off by the watchdog is not
        // followed.
        if (m_expired || m_options.redirects != RedirectPolicy::sameOrigin)
            co_return true;
        const int code = status();
        const QByteArray location = m_reply->rawHeader("Location");
        if (!isFollowedRedirect(code) || location.isEmpty())
            co_return true;
        const QUrl target = m_url.resolved(QUrl::fromEncoded(location));
        if (!sameOrigin(m_url, target))
            throw HttpRedirectException(HttpRedirectException::Reason::otherOrigin, code, target);
        // With maxRedirects at 5, the redirects met at counts 0 to 4 are followed and the sixth
        // throws; at 0 the first one does.
        if (redirects >= m_options.maxRedirects)
            throw HttpRedirectException(HttpRedirectException::Reason::tooMany, code, target);
        m_url = target;
        _send();
    }
}

// --- Waiting on the reply

HttpCall::Wait::Wait(HttpCall* call, bool forData)
    : m_call(call)
    , m_forData(forData) {}

// The connections made on suspending capture this, so a later move would leave them pointing at
// the old object.
HttpCall::Wait::Wait(Wait&& other) noexcept
    : m_call(std::exchange(other.m_call, nullptr))
    , m_forData(other.m_forData) {
    Q_ASSERT(!other.m_handle);
}

HttpCall::Wait::~Wait() {
    _disconnect();
    if (m_pending)
        *m_pending = false;
    if (m_call && m_call->m_wait == this)
        m_call->m_wait = nullptr;
}

// Without a call or a reply there is no suspension, so await_suspend() can use both unchecked.
bool HttpCall::Wait::await_ready() const {
    const QNetworkReply* reply = m_call ? m_call->reply() : nullptr;
    return !reply || reply->isFinished() || (m_forData && reply->bytesAvailable() > 0);
}

void HttpCall::Wait::await_suspend(std::coroutine_handle<> handle) {
    m_handle = handle;
    m_call->m_wait = this;
    QNetworkReply* reply = m_call->reply();
    // Direct connections: an abort (a limit, a cancel) resumes the wait inside abort(), at once.
    if (m_forData)
        m_data = QObject::connect(reply, &QNetworkReply::readyRead, [this] { _wake(false); });
    m_end = QObject::connect(reply, &QNetworkReply::finished, [this] { _wake(false); });
    // A reply deleted with its manager emits neither; its manager is being torn down right then, so the
    // wait goes on from the event loop.
    m_gone = QObject::connect(reply, &QObject::destroyed, [this] { _wake(true); });
}

bool HttpCall::Wait::await_resume() const {
    return m_call && !m_call->isCancelled() && !m_call->isGone();
}

void HttpCall::Wait::_disconnect() {
    QObject::disconnect(m_data);
    QObject::disconnect(m_end);
    QObject::disconnect(m_gone);
}

// Dropping the connections and taking the handle out first means the coroutine is resumed once,
// whichever signal comes first. No member may be touched after resume(), which can destroy this
// Wait and the call.
void HttpCall::Wait::_wake(bool later) {
    _disconnect();
    const std::coroutine_handle<> handle = std::exchange(m_handle, {});
    if (!handle)
        return;
    if (m_call && m_call->m_wait == this)
        m_call->m_wait = nullptr;
    if (!later || !QCoreApplication::instance()) {
        handle.resume();
        return;
    }
    // The flag is shared because the posted lambda can outlive this Wait, whose destructor sets it
    // to false to keep a destroyed frame from being resumed.
    m_pending = std::make_shared<bool>(true);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [pending = m_pending, handle] {
            if (*pending)
                handle.resume();
        },
        Qt::QueuedConnection);
}

} // namespace tavi
