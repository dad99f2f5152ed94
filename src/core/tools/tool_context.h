#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace tavi {

class SqliteMemoryStore;
class SqliteReminderStore;
class SkillRegistry;
class BrowserDriver;
struct HttpFetchResult;

// The services a tool may use while it runs; one per session, shared with every call (a call that runs past
// its time limit keeps it alive). Any service may be null where a session or a test does not need it.
class ToolContext {
public:
    using LogFunction = std::function<void(const QString&)>;

    ToolContext(std::shared_ptr<SqliteMemoryStore> memories, std::shared_ptr<SkillRegistry> skills,
                std::shared_ptr<BrowserDriver> browser, std::shared_ptr<SqliteReminderStore> reminders,
                LogFunction onLog);
    virtual ~ToolContext();
    ToolContext(const ToolContext&) = delete;
    ToolContext& operator=(const ToolContext&) = delete;

    const std::shared_ptr<SqliteMemoryStore> memories;
    const std::shared_ptr<SkillRegistry> skills;
    const std::shared_ptr<BrowserDriver> browser;
    const std::shared_ptr<SqliteReminderStore> reminders;
    // How long fetch() waits for a response.
    std::chrono::milliseconds fetchTimeout{30000};
    const LogFunction onLog;

    // The context's one HTTP client, made at construction; null after dispose().
    QNetworkAccessManager* http() const { return m_http.get(); }

    // Passes the line to onLog (nothing when there is none).
    void log(const QString& line) const;

    // Fetches a web page as text with `http()` and `fetchTimeout`. Defined beside the web-fetch tool
    // (core/tools/http_fetch*.cpp), which also defines HttpFetchResult.
    QCoro::Task<HttpFetchResult> fetch(QString url);

    // Closes the HTTP client; called when the session is dropped. Requests still running are aborted.
    void dispose();

private:
    struct HttpDeleter {
        void operator()(QNetworkAccessManager* http) const;
    };
    std::unique_ptr<QNetworkAccessManager, HttpDeleter> m_http;
};

} // namespace tavi
