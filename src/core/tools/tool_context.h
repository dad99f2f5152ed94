#pragma once

#include "core/skills/skill_registry.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace tavi {

class MemoryStore;
class ReminderStore;
class BrowserDriver;
struct HttpFetchResult;

// The services a tool may use while it runs; one per session, shared with every call (a call that runs past
// its time limit keeps it alive). A store or the browser may be null where a session or a test has none.
class ToolContext {
public:
    using LogFunction = std::function<void(const QString&)>;

    ToolContext(std::shared_ptr<MemoryStore> memories, SkillRegistry skills,
                std::shared_ptr<BrowserDriver> browser, std::shared_ptr<ReminderStore> reminders,
                LogFunction onLog, std::chrono::milliseconds fetchTimeout = std::chrono::seconds(30));
    virtual ~ToolContext();
    ToolContext(const ToolContext&) = delete;
    ToolContext& operator=(const ToolContext&) = delete;

    const std::shared_ptr<MemoryStore> memories;
    // The registry current when the session was built.
    const SkillRegistry skills;
    const std::shared_ptr<BrowserDriver> browser;
    const std::shared_ptr<ReminderStore> reminders;
    // How long fetch() waits for a response.
    const std::chrono::milliseconds fetchTimeout;
    const LogFunction onLog;

    // Passes the line to onLog (nothing when there is none).
    void log(const QString& line) const;

    // Fetches a web page through the context's own HTTP client (one per context) with `fetchTimeout`;
    // non-2xx statuses are results. Fails with fetchPage's exceptions (InvalidUrlException,
    // HttpFetchException), also once the context is disposed.
    QCoro::Task<HttpFetchResult> fetch(QString url);

    // Closes the HTTP client; called when the session is dropped. Fetches in flight fail, later ones too.
    void dispose();

    // The context's HTTP client; null after dispose().
    QNetworkAccessManager* http() const { return m_http.data(); }

private:
    QPointer<QNetworkAccessManager> m_http;
};

} // namespace tavi
