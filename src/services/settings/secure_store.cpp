#include "services/settings/secure_store.h"

#include <QCoro/QCoroSignal>

#include <qt6keychain/keychain.h>

namespace tavi {

namespace {
QString failureText(const QKeychain::Job& job) {
    return QStringLiteral("系统凭据库出错：") + job.errorString();
}

// Some backends never answer when no credential service runs at all; a job that does not finish in time is
// reported as a failure instead of leaving the caller waiting for ever.
// The coroutine resumes inside the job's own finished() emission, so the job must not be deleted there.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};
template <typename JobT>
using JobPtr = std::unique_ptr<JobT, DeleteLater>;

// Runs the job and hands it back once finished; nothing when it did not finish in time.
template <typename JobT>
QCoro::Task<JobPtr<JobT>> runJob(JobPtr<JobT> job, std::chrono::milliseconds limit) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    const auto done = co_await qCoro(job.get(), &QKeychain::Job::finished, limit);
    if (!done) {
        // Let it clean itself up should it ever finish.
        job->setAutoDelete(true);
        (void)job.release();
        co_return JobPtr<JobT>();
    }
    co_return std::move(job);
}

const QString kNoAnswer = QStringLiteral("系统凭据库出错：凭据服务没有响应，请确认它已启动。");
} // namespace

PlatformSecureKeyBackend::PlatformSecureKeyBackend(QString service, std::chrono::milliseconds timeout)
    : m_service(std::move(service))
    , m_timeout(timeout) {}

QCoro::Task<std::optional<QString>> PlatformSecureKeyBackend::read(QString name) {
    JobPtr<QKeychain::ReadPasswordJob> asked(new QKeychain::ReadPasswordJob(m_service));
    asked->setKey(name);
    const auto job = co_await runJob(std::move(asked), m_timeout);
    if (!job)
        throw SecureStoreException(kNoAnswer);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw SecureStoreException(failureText(*job));
    co_return job->textData();
}

QCoro::Task<> PlatformSecureKeyBackend::write(QString name, QString value) {
    JobPtr<QKeychain::WritePasswordJob> asked(new QKeychain::WritePasswordJob(m_service));
    asked->setKey(name);
    asked->setTextData(value);
    const auto job = co_await runJob(std::move(asked), m_timeout);
    if (!job)
        throw SecureStoreException(kNoAnswer);
    if (job->error() != QKeychain::NoError)
        throw SecureStoreException(failureText(*job));
}

QCoro::Task<> PlatformSecureKeyBackend::remove(QString name) {
    JobPtr<QKeychain::DeletePasswordJob> asked(new QKeychain::DeletePasswordJob(m_service));
    asked->setKey(name);
    const auto job = co_await runJob(std::move(asked), m_timeout);
    if (!job)
        throw SecureStoreException(kNoAnswer);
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
    auto backend = m_backend;
    const std::optional<QString> own = co_await backend->read(apiKeyNameFor(providerId));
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
    co_await backend->write(apiKeyNameFor(providerId), key.trimmed());
}

QCoro::Task<> SecureStore::clearApiKey(QString providerId) {
    auto backend = m_backend;
    co_await backend->remove(apiKeyNameFor(providerId));
    if (providerId == QLatin1String("deepseek"))
        co_await backend->remove(kLegacyKeyName);
}

QCoro::Task<std::optional<QString>> SecureStore::readSecret(QString name) {
    auto backend = m_backend;
    std::optional<QString> value = co_await backend->read(secretNameFor(name));
    co_return value;
}

QCoro::Task<> SecureStore::writeSecret(QString name, QString value) {
    auto backend = m_backend;
    // Only the line end a terminal adds goes: a token's own spaces are its business.
    while (value.endsWith(QLatin1Char('\n')) || value.endsWith(QLatin1Char('\r')))
        value.chop(1);
    co_await backend->write(secretNameFor(name), value);
}

QCoro::Task<> SecureStore::clearSecret(QString name) {
    auto backend = m_backend;
    co_await backend->remove(secretNameFor(name));
}

} // namespace tavi
