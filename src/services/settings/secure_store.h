#pragma once

#include "core/util/exceptions.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace tavi {

// The credential store refused or failed; the message carries its own reason.
class SecureStoreException : public TaviException {
public:
    using TaviException::TaviException;
};

// Named secret texts in some credential store.
class SecureKeyBackend {
public:
    virtual ~SecureKeyBackend() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString name) = 0;
    virtual QCoro::Task<> write(QString name, QString value) = 0;
    virtual QCoro::Task<> remove(QString name) = 0;
};

// The operating system's credential store (Secret Service on Linux, Credential Manager on Windows).
// The plaintext fallback stays off: a key is never written to a file in the clear.
class PlatformSecureKeyBackend : public SecureKeyBackend {
public:
    explicit PlatformSecureKeyBackend(QString service = QStringLiteral("Tavi"),
                                      std::chrono::milliseconds timeout = std::chrono::seconds(15));
    QCoro::Task<std::optional<QString>> read(QString name) override;
    QCoro::Task<> write(QString name, QString value) override;
    QCoro::Task<> remove(QString name) override;

private:
    QString m_service;
    std::chrono::milliseconds m_timeout;
};

// Kept in memory only; for tests and the command line's dry runs.
class InMemorySecureKeyBackend : public SecureKeyBackend {
public:
    QCoro::Task<std::optional<QString>> read(QString name) override;
    QCoro::Task<> write(QString name, QString value) override;
    QCoro::Task<> remove(QString name) override;

    QHash<QString, QString> entries;
    // When set, every call fails with this text (to test error paths).
    std::optional<QString> failure;
};

// One API key per provider, plus the older single key that only "deepseek" honours.
class SecureStore {
public:
    explicit SecureStore(std::shared_ptr<SecureKeyBackend> backend);

    QCoro::Task<std::optional<QString>> readApiKey(QString providerId);
    QCoro::Task<> writeApiKey(QString key, QString providerId);
    QCoro::Task<> clearApiKey(QString providerId);

    // Secrets that "mcp.json" names as "${secret:NAME}", stored under "tavi.mcp.secret.NAME".
    QCoro::Task<std::optional<QString>> readSecret(QString name);
    QCoro::Task<> writeSecret(QString name, QString value);
    QCoro::Task<> clearSecret(QString name);

    static QString apiKeyNameFor(const QString& providerId);
    static QString secretNameFor(const QString& name) { return QStringLiteral("tavi.mcp.secret.") + name; }
    static inline const QString kLegacyKeyName = QStringLiteral("tavi.api_key");

private:
    std::shared_ptr<SecureKeyBackend> m_backend;
};

} // namespace tavi
