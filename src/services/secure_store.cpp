/*
 * Reads, writes and removes named secrets, and maps provider ids to the names their API keys are
 * kept under. SecureStore does the mapping and passes each call to its backend: the system's
 * credential store, or a hash in memory. A missing entry comes back as an empty optional, while a
 * backend failure is thrown as SecureStoreException.
 */
#include "services/secure_store.h"

#include <QCoro/QCoroSignal>

#include <qt6keychain/keychain.h>

namespace tavi {

namespace {
QString failureText(const QKeychain::Job& job) {
    return QStringLiteral("系统凭据库出错：") + job.errorString();
}

template <typename JobT>
QCoro::Task<> runJob(JobT* job) {
    // The caller still reads error() and textData() after the job finishes, so the job must not
    // delete itself.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}
} // namespace

PlatformSecureKeyBackend::PlatformSecureKeyBackend(QString service)
    : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> PlatformSecureKeyBackend::read(QString name) {
    std::unique_ptr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(m_service));
    job->setKey(name);
    co_await runJob(job.get());
    // No entry is a normal answer, so it is told apart from a failing store before the general
    // error check.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw SecureStoreException(failureText(*job));
    co_return job->textData();
}

QCoro::Task<> PlatformSecureKeyBackend::write(QString name, QString value) {
    std::unique_ptr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(m_service));
    job->setKey(name);
    job->setTextData(value);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError)
        throw SecureStoreException(failureText(*job));
}

QCoro::Task<> PlatformSecureKeyBackend::remove(QString name) {
    std::unique_ptr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(m_service));
    job->setKey(name);
    co_await runJob(job.get());
    // Removing what is not there is not a failure.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw SecureStoreException(failureText(*job));
}

QCoro::Task<std::optional<QString>> InMemorySecureKeyBackend::read(QString name) {
    if (failure)
        throw SecureStoreException(*failure);
    auto it = entries.constFind(name);
    co_return it == entries.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

QCoro::Task<> InMemorySecureKeyBackend::write(QString name, QString value) {
    if (failure)
        throw SecureStoreException(*failure);
    entries.insert(name, value);
    co_return;
}

QCoro::Task<> InMemorySecureKeyBackend::remove(QString name) {
    if (failure)
        throw SecureStoreException(*failure);
    entries.remove(name);
    co_return;
}

SecureStore::SecureStore(std::shared_ptr<SecureKeyBackend> backend)
    : m_backend(std::move(backend)) {}

QString SecureStore::apiKeyNameFor(const QString& providerId) {
    return QStringLiteral("tavi.api_key.") + providerId;
}

QCoro::Task<std::optional<QString>> SecureStore::readApiKey(QString providerId) {
    // The local copy keeps the backend alive while the coroutine is suspended, even if this
    // SecureStore is destroyed meanwhile.
    auto backend = m_backend;
    const std::optional<QString> own = co_await backend->read(apiKeyNameFor(providerId));
    // A blank entry counts as no key, so "deepseek" still gets to try the older name.
    if (own && !own->trimmed().isEmpty())
        co_return own;
    if (providerId == QLatin1String("deepseek")) {
        const std::optional<QString> legacy = co_await backend->read(kLegacyKeyName);
        if (legacy && !legacy->trimmed().isEmpty())
            co_return legacy;
    }
    co_return std::nullopt;
}

QCoro::Task<> SecureStore::writeApiKey(QString key, QString providerId) {
    auto backend = m_backend;
    // Trimmed because a pasted key often brings spaces or a line end with it.
    co_await backend->write(apiKeyNameFor(providerId), key.trimmed());
}

QCoro::Task<> SecureStore::clearApiKey(QString providerId) {
    auto backend = m_backend;
    co_await backend->remove(apiKeyNameFor(providerId));
    // The older entry must go too, or readApiKey would fall back to it and the cleared key would
    // seem to return.
    if (providerId == QLatin1String("deepseek"))
        co_await backend->remove(kLegacyKeyName);
}

} // namespace tavi
