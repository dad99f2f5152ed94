#pragma once

#include "core/agent/agent_loop.h"
#include "core/browser/browser_driver.h"
#include "core/skills/skill_registry.h"
#include "services/mcp/mcp_hub.h"
#include "services/settings/secure_store.h"
#include "services/settings/settings_store.h"
#include "services/skill_loader.h"
#include "services/storage/database.h"
#include "services/storage/local_stores.h"
#include "services/storage/memory_store.h"
#include "services/storage/message_store.h"
#include "services/storage/reminder_store.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class TestStartup;

namespace tavi {

class TaviSession;
struct ApiKeyCache;

// The long-lived services of one process, from which conversation sessions are built.
class TaviRuntime {
public:
    TaviRuntime(std::shared_ptr<BrowserDriver> browser, std::shared_ptr<SqliteMemoryStore> memories,
                std::shared_ptr<SqliteMessageStore> messageStore,
                std::shared_ptr<SqliteReminderStore> reminders, std::shared_ptr<SecureStore> secureStore,
                std::shared_ptr<SettingsStore> settings, std::shared_ptr<SkillLoader> loader);

    // Start-up after the data root is in place: every step awaited in order; the first failure ends it. The
    // browser is not started: the first browser tool call starts it.
    static QCoro::Task<std::shared_ptr<TaviRuntime>> boot();

    static inline const QString kFallbackPersona = QStringLiteral("你是 Tavi，一只安静的塘鸣。");

    std::shared_ptr<SqliteMessageStore> messageStore() const { return m_messageStore; }
    std::shared_ptr<SecureStore> secureStore() const { return m_secureStore; }
    std::shared_ptr<SettingsStore> settings() const { return m_settings; }
    std::shared_ptr<SqliteMemoryStore> memories() const { return m_memories; }
    std::shared_ptr<SqliteReminderStore> reminders() const { return m_reminders; }
    std::shared_ptr<SkillLoader> loader() const { return m_loader; }
    std::shared_ptr<BrowserDriver> browser() const { return m_browser; }
    const SkillRegistry& skills() const { return m_skills; }
    // The MCP servers of "mcp.json"; built at boot, started only by startMcp(). Null in tests without one.
    std::shared_ptr<McpHub> mcp() const { return m_mcp; }
    void setMcp(std::shared_ptr<McpHub> hub) { m_mcp = std::move(hub); }
    // Reads "mcp.json" and starts its servers (not awaited; see McpHub::settled).
    void startMcp();
    // The approval every session asks before a tool call: the policies in the settings, "ask" for MCP tools
    // and "always" for built-in ones until the user chooses.
    std::shared_ptr<ToolApproval> makeApproval() const;

    // The persona loaded at start-up (kFallbackPersona until then).
    const QString& personaText() const { return m_personaText; }
    void setPersonaText(const QString& text) { m_personaText = text; }
    // The user's override when it is not blank, otherwise the loaded persona.
    QString persona() const;

    // Replaces the skill registry with a fresh load of the skill files.
    void reloadSkills();

    // The key of the selected provider, read from the key store once per provider and then cached. The read
    // holds nothing of the runtime: it may end after the runtime is gone.
    QCoro::Task<std::optional<QString>> loadApiKey();
    // After a key is saved or cleared, so the next loadApiKey reads the store again.
    void dropCachedApiKey();

    // Before each chat run: looks for a browser without starting it (see BrowserDriver::prepare); yields
    // whether the run may offer the browser tools. Never fails.
    QCoro::Task<bool> prepareBrowser();
    // Closes the browser the orderly way if one runs and removes its files (exit, or the user's wish); a
    // later run starts it again. Never fails.
    QCoro::Task<> closeBrowser();

    // A session built from the settings, persona and skills of this moment: the eight always-on tools with
    // the turn limit 8, or all fifteen and 20 when a browser was found.
    std::shared_ptr<TaviSession> newSession(const QString& apiKey) const;

    std::shared_ptr<Database> database;
    // The stores above as tavi-cli's storage commands take them.
    LocalStores localStores() const { return {database, m_messageStore, m_memories, m_reminders}; }

private:
    friend class ::TestStartup;

    // The steps of boot().
    static QString loadPersona();
    std::shared_ptr<BrowserDriver> m_browser;
    std::shared_ptr<SqliteMemoryStore> m_memories;
    std::shared_ptr<SqliteMessageStore> m_messageStore;
    std::shared_ptr<SqliteReminderStore> m_reminders;
    std::shared_ptr<SecureStore> m_secureStore;
    std::shared_ptr<SettingsStore> m_settings;
    std::shared_ptr<SkillLoader> m_loader;
    std::shared_ptr<McpHub> m_mcp;
    SkillRegistry m_skills;
    std::shared_ptr<ApiKeyCache> m_keyCache;
    QString m_personaText = kFallbackPersona;
};

// One conversation's machinery: its tools with their time limits, their services and the agent loop.
class TaviSession {
public:
    TaviSession(std::shared_ptr<ToolRegistry> registry, std::shared_ptr<ToolContext> context,
                std::shared_ptr<AgentLoop> loop);

    const std::shared_ptr<ToolRegistry> registry;
    const std::shared_ptr<ToolContext> context;
    const std::shared_ptr<AgentLoop> loop;

    bool browserToolsInstalled() const { return m_browserToolsInstalled; }
    // Once `driver` has found a browser (it need not run yet: the first browser call starts it): adds the
    // seven browser tools (90 s each) and raises the turn limit to 20. Does nothing before that, or a second
    // time.
    void installBrowserTools(const std::shared_ptr<BrowserDriver>& driver);
    // Brings the MCP tools in line with the servers connected now: new ones are added (with their server's
    // time limit), those of servers gone are taken away. Before every run.
    void syncMcpTools(const std::shared_ptr<McpHub>& hub);
    // Closes the session's web client.
    void dispose();

private:
    bool m_browserToolsInstalled = false;
    QSet<QString> m_mcpTools;
};

} // namespace tavi
