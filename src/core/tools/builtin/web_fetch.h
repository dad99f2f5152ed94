#pragma once

#include "core/util/exceptions.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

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

// GETs web pages for the tools of one session over its own network client.
class WebFetcher {
public:
    static constexpr qsizetype kBodyCap = 512 * 1024;
    static constexpr int kMaxRedirects = 5;

    explicit WebFetcher(std::chrono::milliseconds responseTimeout = std::chrono::seconds(30));
    ~WebFetcher();
    WebFetcher(const WebFetcher&) = delete;
    WebFetcher& operator=(const WebFetcher&) = delete;

    // Non-2xx statuses are results, not errors. A fetch still running keeps the client alive on its own, so
    // a fetch abandoned by a time limit may finish after its session is gone.
    QCoro::Task<HttpFetchResult> fetch(const QString& url);
    // Aborts every fetch in flight (they fail) and refuses new ones.
    void close();

    std::chrono::milliseconds responseTimeout() const;

private:
    struct State;
    static QCoro::Task<HttpFetchResult> _run(std::shared_ptr<State> state, QUrl url);

    std::shared_ptr<State> m_state;
};

} // namespace tavi
