#pragma once

#include "core/util/cancellation.h"
#include "core/util/exceptions.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace tavi {

// Which redirects an HttpCall follows.
enum class RedirectPolicy {
    // The network layer follows them as long as they are no less safe (never from https to http).
    noLessSafe,
    // Only 301, 302, 307 and 308 within the origin of the request (scheme, host and port), sent again as
    // the same request: same method, headers and body. (The network layer would turn the POST of a 301 or
    // 302 into a GET and hand every header, the credentials too, to any origin.) One to another origin fails
    // with HttpRedirectException before anything is sent there; a 303 or any other 3xx is the answer.
    sameOrigin,
};

// What an HttpCall may do and how long it may take. A limit of zero is no limit.
struct HttpCallOptions {
    RedirectPolicy redirects = RedirectPolicy::noLessSafe;
    int maxRedirects = 5;
    // For the head of the final response (a redirect the network layer follows does not count).
    std::chrono::milliseconds headLimit{0};
    // Between two pieces of the body once the head has come.
    std::chrono::milliseconds idleLimit{0};
    // Cancelling aborts the request; every wait then returns false.
    CancellationToken cancel{};
    // How much the network layer may buffer ahead of the reader; zero: everything.
    qint64 readBufferSize = 0;
};

// The time limit that ran out: the one for the response head, or the one between pieces of the body.
enum class HttpWait { head, body };

// A redirect a RedirectPolicy::sameOrigin call did not follow.
class HttpRedirectException : public TaviException {
public:
    enum class Reason { otherOrigin, tooMany };
    HttpRedirectException(Reason reason, int status, QUrl target);

    Reason reason() const { return m_reason; }
    int status() const { return m_status; }
    const QUrl& target() const { return m_target; }

private:
    Reason m_reason;
    int m_status;
    QUrl m_target;
};

// The origin's host as a person reads it: "host" or "host:port" when the address names a port.
QString hostText(const QUrl& url);

// One HTTP request made from inside a coroutine, and its reply: the one place that keeps the cancellation
// token, the time limits and the redirect policy. The request goes out when the call is made.
//
// It lives in the frame of the coroutine that waits on it. However that coroutine ends, the reply is aborted
// and released with the call (later, not at once: the end may come inside one of the reply's own signals).
// When a limit runs out the reply is aborted, the wait in progress returns, and expired() says which limit
// it was; the caller words the failure. When the network manager is deleted meanwhile (its replies go with
// it) the waits return false and isGone() is true; the wait then resumes from the event loop, never inside
// the deleting code.
class HttpCall {
public:
    // Sends `verb` with `body` through `http`, which the caller keeps.
    HttpCall(QNetworkAccessManager* http, QNetworkRequest request, QByteArray verb, QByteArray body,
             HttpCallOptions options);
    // The same through a manager of the call's own, deleted after the call's reply.
    HttpCall(std::unique_ptr<QNetworkAccessManager> http, QNetworkRequest request, QByteArray verb,
             QByteArray body, HttpCallOptions options);
    ~HttpCall();
    HttpCall(const HttpCall&) = delete;
    HttpCall& operator=(const HttpCall&) = delete;

    // What `co_await` on waitForData() or waitForEnd() gives: true, or false when cancelled or gone. It lives
    // in the waiting frame; a call that goes first leaves it suspended rather than resuming it mid-teardown.
    class Wait {
    public:
        Wait(HttpCall* call, bool forData);
        ~Wait();
        // Moved only before it suspends (the coroutine machinery may hand it on once).
        Wait(Wait&& other) noexcept;
        Wait(const Wait&) = delete;
        Wait& operator=(const Wait&) = delete;
        Wait& operator=(Wait&&) = delete;
        bool await_ready() const;
        void await_suspend(std::coroutine_handle<> handle);
        bool await_resume() const;

    private:
        friend class HttpCall;
        void _wake(bool later);
        void _disconnect();
        HttpCall* m_call;
        bool m_forData;
        std::coroutine_handle<> m_handle;
        QMetaObject::Connection m_data, m_end, m_gone;
        std::shared_ptr<bool> m_pending; // a resume posted to the event loop that may still come
    };

    // Waits for the head of the final response: it comes with the first body bytes or with the end of the
    // reply. Under RedirectPolicy::sameOrigin the redirects are followed here (or refused with
    // HttpRedirectException). False when cancelled or gone; true otherwise, also when a limit ran out.
    // Await it from the frame the call lives in.
    QCoro::Task<bool> waitForHead();
    // Waits until body bytes can be read or the reply has ended; ready at once when either is so already.
    Wait waitForData() { return Wait(this, true); }
    // Waits for the end of the reply, reading nothing.
    Wait waitForEnd() { return Wait(this, false); }

    // The reply of the request in force (the last one sent); null once gone.
    QNetworkReply* reply() const { return m_reply.data(); }
    bool isGone() const { return !m_reply; }
    bool isCancelled() const { return m_options.cancel.isCancelled(); }
    std::optional<HttpWait> expired() const { return m_expired; }
    // The HTTP status of the response, 0 before its head (or when there is none).
    int status() const;
    // The address the request in force went to.
    const QUrl& url() const { return m_url; }
    const HttpCallOptions& options() const { return m_options; }
    // Aborts the reply (what was read stays read); the waits return.
    void abort();

private:
    void _send();
    void _heard();
    void _arm(std::chrono::milliseconds limit);
    void _release();

    QPointer<QNetworkAccessManager> m_http;
    std::unique_ptr<QNetworkAccessManager> m_ownedHttp;
    QNetworkRequest m_request;
    QUrl m_url;
    QByteArray m_verb;
    QByteArray m_body;
    HttpCallOptions m_options;
    QPointer<QNetworkReply> m_reply;
    CancellationToken::Registration m_onCancel;
    QTimer m_watchdog;
    HttpWait m_waiting = HttpWait::head;
    std::optional<HttpWait> m_expired;
    Wait* m_wait = nullptr; // the wait in progress
};

} // namespace tavi
