#pragma once

// What the QML tests drive: the real controllers over a scripted chat backend, an in-memory key store and
// real SQLite files, plus the hooks a test needs to play a run's events.

#include "controllers/providers/chat_provider.h"
#include "controllers/providers/memory_provider.h"
#include "controllers/providers/settings_provider.h"
#include "controllers/providers/skills_provider.h"
#include "support/fake_chat_backend.h"

#include <QObject>
#include <QTemporaryDir>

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
    Q_INVOKABLE void toolStarted(const QString& id, const QString& name);
    Q_INVOKABLE void toolFinished(const QString& id, bool ok, const QString& content, int elapsedMs);
    Q_INVOKABLE void complete(const QString& reply, const QString& finishReason = QStringLiteral("stop"));
    Q_INVOKABLE void fail(const QString& message);

    // A small valid PNG as base64, and a picked-image map for it.
    Q_INVOKABLE QString pngBase64(int width = 40, int height = 30) const;
    Q_INVOKABLE QVariantMap image() const;

private:
    std::shared_ptr<FakeRun> _run() const;

    QTemporaryDir m_dir;
    std::shared_ptr<FakeChatBackend> m_backend;
    std::shared_ptr<InMemorySecureKeyBackend> m_keys;
    std::shared_ptr<SqliteMessageStore> m_messages;
    std::unique_ptr<SettingsProvider> m_settings;
    std::unique_ptr<ChatProvider> m_chat;
    std::unique_ptr<MemoryProvider> m_memory;
    std::unique_ptr<SkillsProvider> m_skills;
};

} // namespace tavi::test
