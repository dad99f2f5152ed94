#pragma once

#include "core/util/exceptions.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tavi {

// What one page fetch yields.
struct HttpFetchResult {
    int status = 0;                     // of the final response, after redirects
    QString body;                       // decoded text (see web_text::decodeBody)
    std::optional<QString> contentType; // the "content-type" header as received
    bool truncated = false;             // reading stopped at the size cap
    bool garbled = false;               // web_text::looksGarbled on the body
};

// A URL that cannot be fetched at all (unparsable, no scheme, not http/https); raised before any traffic.
class InvalidUrlException : public TaviException {
public:
    using TaviException::TaviException;
};

// The page could not be read: network failure, too many redirects, no response in time, client closed.
class HttpFetchException : public TaviException {
public:
    using TaviException::TaviException;
};

inline constexpr qsizetype kFetchBodyCap = 512 * 1024;
inline constexpr int kFetchMaxRedirects = 5;

// GETs one page through `http` with the browser-like headers, following at most five redirects and waiting at
// most `responseTimeout` for the response head; reading stops at the 512 KiB cap. Non-2xx statuses are
// results, not errors. A bad URL throws InvalidUrlException at once, before the coroutine starts; a network
// failure, a missing response or a client closed meanwhile (the reply aborted or the manager deleted) fails
// the task with HttpFetchException.
QCoro::Task<HttpFetchResult> fetchPage(QNetworkAccessManager* http, const QString& url,
                                       std::chrono::milliseconds responseTimeout);

// One session's web client: its own network manager and response time limit.
class WebFetcher {
public:
    explicit WebFetcher(std::chrono::milliseconds responseTimeout = std::chrono::seconds(30));
    ~WebFetcher();
    WebFetcher(const WebFetcher&) = delete;
    WebFetcher& operator=(const WebFetcher&) = delete;

    // See fetchPage. A fetch still running when the fetcher goes away fails instead of being stranded.
    QCoro::Task<HttpFetchResult> fetch(const QString& url);
    // Aborts every fetch in flight (they fail) and refuses new ones.
    void close();

    std::chrono::milliseconds responseTimeout() const { return m_responseTimeout; }

private:
    std::chrono::milliseconds m_responseTimeout;
    std::unique_ptr<QNetworkAccessManager> m_http;
    bool m_closed = false;
};

} // namespace tavi
