#pragma once

#include "services/database.h"
#include "services/message_store.h"
#include "services/secure_store.h"
#include "services/settings_store.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace tavi {

class SqliteMemoryStore;
class SqliteReminderStore;

// The long-lived services of one process, from which conversation sessions are built.
class TaviRuntime {
public:
    TaviRuntime(std::shared_ptr<SqliteMessageStore> messageStore, std::shared_ptr<SecureStore> secureStore,
                std::shared_ptr<SettingsStore> settings);

    // Start-up after the data root is in place: every step awaited in order; the first failure ends it.
    static QCoro::Task<std::shared_ptr<TaviRuntime>> boot();

    static void _configureDatabaseFactory();
    static QCoro::Task<std::shared_ptr<Database>> _openDatabase(QString path);
    static QCoro::Task<QString> _loadPersona();

    static inline const QString kFallbackPersona = QStringLiteral("你是 Tavi，一只安静的塘鸣。");

    std::shared_ptr<SqliteMessageStore> messageStore() const { return m_messageStore; }
    std::shared_ptr<SecureStore> secureStore() const { return m_secureStore; }
    std::shared_ptr<SettingsStore> settings() const { return m_settings; }

    const QString& personaText() const { return m_personaText; }
    void setPersonaText(const QString& text) { m_personaText = text; }

    std::shared_ptr<Database> database;

private:
    std::shared_ptr<SqliteMessageStore> m_messageStore;
    std::shared_ptr<SecureStore> m_secureStore;
    std::shared_ptr<SettingsStore> m_settings;
    QString m_personaText = QStringLiteral("你是 Tavi。");
};

} // namespace tavi
