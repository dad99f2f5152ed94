/*
 * Assembles the long-lived services of the app and builds chat sessions from them. boot opens the
 * stores and settings, creates the runtime and fills in its hub, persona and skills; newSession
 * then joins a tool registry, model client, prompt and approval into one agent loop. Sessions
 * share the runtime's stores and browser driver but have their own registry, whose browser and MCP
 * tools can be brought up to date later. Failures of the browser, of the persona file and of
 * saving a tool policy are logged and do not reach the caller.
 */
#include "app/runtime/tavi_runtime.h"

#include "core/agent/prompt_builder.h"
#include "core/llm/openai_compat_client.h"
#include "core/tools/builtin/builtin_tools.h"
#include "core/tools/tool_context.h"
#include "core/tools/tool_registry.h"
#include "core/util/error_text.h"
#include "core/util/log.h"
#include "services/browser/cdp_browser_driver.h"
#include "services/storage/data_root.h"
#include "services/storage/db_schema.h"
#include "services/storage/local_stores.h"
#include "services/storage/memory_store.h"
#include "services/storage/reminder_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace tavi {

// The selected provider's key as last read, shared with the reads in flight.
struct ApiKeyCache {
    // The provider that `key` belongs to; a request for another id makes the key stale.
    std::optional<QString> providerId;
    // Empty both before the first read and when the store had no key, so a missing key is looked
    // up again at each request.
    std::optional<QString> key;
};

namespace {

// Takes its pointers by value so that the cache and store outlive the wait, whatever happens to
// the runtime. For example, if a read for provider A is pending when one for B starts, B becomes
// the cached id; A's answer still goes to A's caller but is not cached.
QCoro::Task<std::optional<QString>> readApiKeyInto(std::shared_ptr<ApiKeyCache> cache,
                                                   std::shared_ptr<SecureStore> store, QString providerId) {
    if (cache->providerId != providerId) {
        cache->key.reset();
        cache->providerId = providerId;
    }
    if (cache->key) {
        // A copy: QCoro's co_return moves from what it is given, which would empty the cache.
        std::optional<QString> cached = cache->key;
        co_return cached;
    }
    std::optional<QString> key = co_await store->readApiKey(providerId);
    // The provider may have been switched while the store was answering; that key is not the new one's.
    if (cache->providerId == providerId)
        cache->key = key;
    co_return key;
}

} // namespace

// Leaves the database, hub, persona text and skills unset; boot fills them in before it hands the
// runtime out.
TaviRuntime::TaviRuntime(std::shared_ptr<BrowserDriver> browser, std::shared_ptr<SqliteMemoryStore> memories,
                         std::shared_ptr<SqliteMessageStore> messageStore,
                         std::shared_ptr<SqliteReminderStore> reminders,
                         std::shared_ptr<SecureStore> secureStore, std::shared_ptr<SettingsStore> settings,
                         std::shared_ptr<SkillLoader> loader)
    : m_browser(std::move(browser))
    , m_memories(std::move(memories))
    , m_messageStore(std::move(messageStore))
    , m_reminders(std::move(reminders))
    , m_secureStore(std::move(secureStore))
    , m_settings(std::move(settings))
    , m_loader(std::move(loader))
    , m_keyCache(std::make_shared<ApiKeyCache>()) {}

QString TaviRuntime::persona() const {
    // Without settings the loaded persona text is used as it stands.
    return m_settings ? m_settings->effectivePersona(m_personaText) : m_personaText;
}

void TaviRuntime::reloadSkills() {
    // Loading never throws; every unusable file is logged and skipped.
    m_skills = m_loader->load();
}

QCoro::Task<std::optional<QString>> TaviRuntime::loadApiKey() {
    return readApiKeyInto(m_keyCache, m_secureStore, m_settings->providerId());
}

// Clears only the key and keeps the provider id, so the next loadApiKey has to ask the store
// again.
void TaviRuntime::dropCachedApiKey() {
    m_keyCache->key.reset();
}

// A failed search counts the same as having no browser: the caller gets false and never an
// exception.
QCoro::Task<bool> TaviRuntime::prepareBrowser() {
    if (!m_browser)
        co_return false;
    std::shared_ptr<BrowserDriver> browser = m_browser;
    try {
        co_return co_await browser->prepare();
    } catch (...) {
        debugLog(lcBrowser, QStringLiteral("[browser] 找浏览器失败：") + errorText(std::current_exception()));
    }
    co_return false;
}

// Errors end here in the log, so a browser that will not close cannot stop the caller's shutdown.
QCoro::Task<> TaviRuntime::closeBrowser() {
    if (!m_browser)
        co_return;
    std::shared_ptr<BrowserDriver> browser = m_browser;
    try {
        co_await browser->close();
    } catch (...) {
        debugLog(lcBrowser,
                 QStringLiteral("[browser] 关闭浏览器失败：") + errorText(std::current_exception()));
    }
}

QString TaviRuntime::loadPersona() {
    QFile file(QStringLiteral(":/assets/persona/default.md"));
    if (!file.open(QIODevice::ReadOnly)) {
        debugLog(lcSettings, QStringLiteral("读人设失败，用兜底：") + file.errorString());
        return kFallbackPersona;
    }
    const QString text = QString::fromUtf8(file.readAll()).trimmed();
    // The text was trimmed above, so a file of nothing but blanks also gives the fallback.
    return text.isEmpty() ? kFallbackPersona : text;
}

void TaviRuntime::startMcp() {
    if (m_mcp)
        m_mcp->reload();
}

// Both callbacks hold the settings weakly, so an approval does not keep the store alive. Once the
// store is gone, a policy look-up returns nothing and a save is dropped.
std::shared_ptr<ToolApproval> TaviRuntime::makeApproval() const {
    std::weak_ptr<SettingsStore> settings = m_settings;
    return std::make_shared<ToolApproval>(
        [settings](const QString& name) -> std::optional<ToolPolicy> {
            if (auto s = settings.lock())
                return s->toolPolicy(name);
            return std::nullopt;
        },
        [settings](const QString& name, ToolPolicy policy) {
            auto s = settings.lock();
            if (!s)
                return;
            // The coroutine lambda captures nothing and takes all it needs as value parameters.
            // Those are copied into the coroutine frame, whereas captures would die with the
            // lambda object when the enclosing callback returns, while the save may still be
            // waiting.
            auto write = [](std::shared_ptr<SettingsStore> store, QString tool,
                            ToolPolicy p) -> QCoro::Task<> {
                // No one awaits this task, so a failure has to be caught and logged here or it
                // would go unnoticed.
                try {
                    co_await store->setToolPolicy(tool, p);
                } catch (...) {
                    debugLog(lcTool, QStringLiteral("[tool] 保存工具权限失败：") +
                                         errorText(std::current_exception()));
                }
            };
            (void)write(s, name, policy);
        });
}

std::shared_ptr<TaviSession> TaviRuntime::newSession(const QString& apiKey) const {
    auto registry = std::make_shared<ToolRegistry>();
    // The built-in tools go in first, since syncMcpTools recognises a name as taken by finding it
    // in the registry.
    registerTools(*registry, alwaysOnTools());
    auto context =
        std::make_shared<ToolContext>(m_memories, m_skills, m_browser, m_reminders, [](const QString& line) {
            debugLog(lcTool, QStringLiteral("[tool] ") + line);
        });
    // Address, model and temperature are read from the settings at this point, once for each
    // session.
    auto client = std::make_shared<OpenAiCompatClient>(
        apiKey, m_settings->effectiveBaseUrl(), m_settings->effectiveModel(), m_settings->temperature());
    client->setRequestsUsage(m_settings->provider().streamUsage);
    auto prompt = std::make_shared<const PromptBuilder>(persona(), m_skills, m_memories, 20);
    auto loop = std::make_shared<AgentLoop>(client, registry, context, AgentLoop::promptFrom(prompt),
                                            AgentLoop::kDefaultMaxTurns);
    auto approval = makeApproval();
    // A tool set to "never" is not offered at all; the approval decides about the others at each call.
    registry->setOfferedFilter(
        [approval](const TaviTool& tool) { return approval->policyOf(tool) != ToolPolicy::Never; });
    loop->setApproval(approval);
    auto session = std::make_shared<TaviSession>(registry, context, loop);
    session->syncMcpTools(m_mcp);
    // A session built once a browser was found has the browser tools from the start.
    session->installBrowserTools(m_browser);
    return session;
}

TaviSession::TaviSession(std::shared_ptr<ToolRegistry> registry, std::shared_ptr<ToolContext> context,
                         std::shared_ptr<AgentLoop> loop)
    : registry(std::move(registry))
    , context(std::move(context))
    , loop(std::move(loop)) {}

void TaviSession::installBrowserTools(const std::shared_ptr<BrowserDriver>& driver) {
    // Safe to repeat: a second call after success does nothing, and a call made before a browser
    // is available leaves the flag unset, so a later one can still install the tools. The turn
    // limit is raised only together with them.
    if (m_browserToolsInstalled || !driver || !driver->isAvailable())
        return;
    registerTools(*registry, browserTools());
    m_browserToolsInstalled = true;
    loop->setMaxTurns(AgentLoop::kBrowserMaxTurns);
}

// Brings the registry in line with the hub. If m_mcpTools holds {a, b} and the hub now offers {b,
// c}, then b is registered again, c is added, a is removed and {b, c} is remembered. A null hub
// leaves `now` empty, so all earlier MCP tools are removed.
void TaviSession::syncMcpTools(const std::shared_ptr<McpHub>& hub) {
    QSet<QString> now;
    if (hub) {
        for (const std::shared_ptr<McpTool>& tool : hub->tools()) {
            // A built-in tool keeps its name: a server cannot stand in for it.
            if (!m_mcpTools.contains(tool->name()) && registry->tool(tool->name()))
                continue;
            registry->registerTool(tool, tool->timeout());
            // Only names registered here are remembered, so the removal below cannot take out a
            // built-in tool whose name a server also used.
            now.insert(tool->name());
        }
    }
    for (const QString& name : std::as_const(m_mcpTools)) {
        if (!now.contains(name))
            registry->unregisterTool(name);
    }
    m_mcpTools = now;
}

void TaviSession::dispose() {
    context->dispose();
}

QCoro::Task<std::shared_ptr<TaviRuntime>> TaviRuntime::boot() {
    const LocalStores stores = LocalStores::open();
    const QString supportDir = DataPaths::current().appDataPath();
    auto db = stores.database;
    auto secureStore = std::make_shared<SecureStore>(std::make_shared<PlatformSecureKeyBackend>());
    // Has to come before the browser driver, which is created with the idle limit from these
    // settings.
    auto settings = co_await SettingsStore::open();
    auto memories = stores.memories;
    auto messageStore = stores.messages;
    auto reminders = stores.reminders;
    auto loader = std::make_shared<SkillLoader>(SkillLoader::forApp(supportDir));
    // Creating the driver starts nothing.
    auto browser = createBrowserDriver(settings->browserIdleLimit());

    auto runtime = std::make_shared<TaviRuntime>(browser, memories, messageStore, reminders, secureStore,
                                                 settings, loader);
    runtime->database = db;
    // The hub shares the runtime's secure store and has its configuration file in the app's data
    // folder.
    runtime->setMcp(std::make_shared<McpHub>(QDir(supportDir).filePath(QStringLiteral("mcp.json")),
                                             secureStore, McpHub::clientVersion()));
    runtime->setPersonaText(loadPersona());
    // Persona and skills are in place before the runtime is returned, because newSession builds
    // its prompt from both.
    runtime->reloadSkills();
    co_return runtime;
}

} // namespace tavi
