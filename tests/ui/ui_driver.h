#pragma once

// What the QML tests drive: the real controllers over a scripted chat backend, an in-memory key store and
// real SQLite files, plus the hooks a test needs to play a run's events.

#include "controllers/providers/browser_provider.h"
#include "controllers/providers/chat_provider.h"
#include "controllers/providers/conversations_provider.h"
#include "controllers/providers/memory_provider.h"
#include "controllers/providers/presence_provider.h"
#include "controllers/providers/settings_provider.h"
#include "controllers/providers/skills_provider.h"
#include "controllers/providers/tools_provider.h"
#include "support/fake_browser_driver.h"
#include "support/fake_chat_backend.h"

#include <QObject>
#include <QTemporaryDir>
#include <QVariantMap>

namespace tavi::test {

class UiDriver : public QObject {
    Q_OBJECT
    Q_PROPERTY(int runCount READ runCount)

public:
    UiDriver();
    ~UiDriver() override;

    int runCount() const;

    // A fresh conversation and a stored key, as at the start of every test.
    Q_INVOKABLE void reset();
    Q_INVOKABLE void setKey(bool present);
    // Stores `count` exchanges of a user line and a reply of `replyLines` lines, then reloads the chat.
    Q_INVOKABLE void storeConversation(int count, int replyLines = 3);

    // The running turn's events.
    Q_INVOKABLE bool running() const;
    Q_INVOKABLE QString sentText() const;
    Q_INVOKABLE int sentImages() const;
    Q_INVOKABLE bool cancelled() const;
    Q_INVOKABLE void text(const QString& piece);
    Q_INVOKABLE void reasoning(const QString& piece);
    // The token counts the service reports for the reply's step; they reach the reply with the step's end.
    Q_INVOKABLE void usage(int promptTokens, int completionTokens);
    // Ends the run as the agent ends a one-step answer: the step's message, then the run with that message.
    Q_INVOKABLE void completeStep(const QString& reply);
    Q_INVOKABLE void toolStarted(const QString& id, const QString& name);
    Q_INVOKABLE void toolFinished(const QString& id, bool ok, const QString& content, int elapsedMs);
    // `finishReason` is a FinishReason (FinishReason.Length in QML).
    Q_INVOKABLE void complete(const QString& reply, int finishReason = int(tavi::FinishReason::Stop));
    Q_INVOKABLE void fail(const QString& message);

    // Settings back to their defaults: "deepseek", no persona override, temperature 0.7, reasoning shown,
    // key store working and answering at once.
    Q_INVOKABLE void resetSettings();
    // Every key store call fails with this text; an empty text makes it work again.
    Q_INVOKABLE void setKeyStoreFailure(const QString& text);
    // Key reads take this long (to see the key state loading).
    Q_INVOKABLE void setKeyReadDelay(int ms);
    // What the key store holds for a provider; empty when nothing.
    Q_INVOKABLE QString storedKey(const QString& providerId) const;

    // Memories: emptied (and the page back on the index), stored one by one, read again, looked up.
    Q_INVOKABLE void clearMemories();
    // {content, kind, importance, subject, tags, useCount, minutesAgo}; returns the new id.
    Q_INVOKABLE QString storeMemory(const QVariantMap& fields);
    Q_INVOKABLE void loadMemories();
    Q_INVOKABLE bool memoryStored(const QString& id) const;

    // Skills: the folder emptied and read again, with the five released from the assets or none at all.
    Q_INVOKABLE void resetSkills(bool withAssets = true);
    // The next reloads fail with this text (empty: they work), or take this long.
    Q_INVOKABLE void setSkillReloadFailure(const QString& text);
    Q_INVOKABLE void setSkillReloadDelay(int ms);
    Q_INVOKABLE QString skillFile(const QString& name) const;

    // The browser as a run would move it: "closed", "starting" or "open"; and how often the page closed it.
    Q_INVOKABLE void setBrowserState(const QString& state);
    Q_INVOKABLE int browserCloses() const;

    // As a reminder's clicked notification does: the chat is asked to show the item in this row.
    Q_INVOKABLE void revealMessage(int row);
    // Starting at login: what was registered ("enable <exe> <args>" or "disable", in order), and the text
    // every registration fails with from now (empty: they work).
    Q_INVOKABLE QStringList loginCalls() const;
    Q_INVOKABLE void setLoginFailure(const QString& text);
    // The preferences file says this for closing to the tray.
    Q_INVOKABLE bool storedCloseToTray() const;

    // MCP: writes mcp.json (the text as given) and reads it again; waits until no server is starting.
    Q_INVOKABLE void setMcpConfig(const QString& text);
    Q_INVOKABLE void waitForMcp();
    // A mcp.json entry that starts the fake MCP server of the tests (tests/support/fake_mcp_server.py).
    Q_INVOKABLE QString fakeMcpServer() const;
    Q_INVOKABLE QString storedToolPolicy(const QString& tool) const;
    // As a run's call that needs the user's yes does: asks through the chat's approval prompt; answered()
    // is the answer once it came (-1 before), 0 allow once, 1 allow always, 2 refuse.
    Q_INVOKABLE void askApproval(const QString& server, const QString& tool, const QString& argumentsJson);
    Q_INVOKABLE int answered() const { return m_answered; }

    // A small valid PNG as base64, and a picked-image map for it.
    Q_INVOKABLE QString pngBase64(int width = 40, int height = 30) const;
    Q_INVOKABLE QVariantMap image() const;

private:
    std::shared_ptr<FakeRun> _run() const;

    QTemporaryDir m_dir;
    std::shared_ptr<FakeChatBackend> m_backend;
    std::shared_ptr<InMemorySecureKeyBackend> m_keys;
    std::shared_ptr<class SlowKeys> m_slowKeys;
    std::shared_ptr<class FolderSkills> m_skillSource;
    std::shared_ptr<MemoryStore> m_memoryStore;
    std::shared_ptr<SqliteMessageStore> m_messages;
    std::unique_ptr<SettingsProvider> m_settings;
    std::unique_ptr<ChatProvider> m_chat;
    std::unique_ptr<ConversationsProvider> m_conversations;
    std::unique_ptr<MemoryProvider> m_memory;
    std::unique_ptr<SkillsProvider> m_skills;
    std::shared_ptr<FakeBrowserDriver> m_browserDriver;
    std::unique_ptr<BrowserProvider> m_browser;
    std::shared_ptr<class RecordingLoginLaunch> m_login;
    std::shared_ptr<SettingsStore> m_settingsStore;
    std::unique_ptr<PresenceProvider> m_presence;
    std::shared_ptr<McpHub> m_mcp;
    std::unique_ptr<ToolsProvider> m_tools;
    int m_answered = -1;
};

} // namespace tavi::test
