#include "ui_driver.h"

#include "controllers/qml_instance.h"
#include "core/util/wait.h"
#include "services/db_schema.h"
#include "services/memory_store.h"
#include "services/prefs_store.h"
#include "services/skill_loader.h"

#include <QBuffer>
#include <QImage>

namespace tavi::test {

namespace {

// A skills folder the pages can list; reloading reads it again.
class FolderSkills : public SkillsSource {
public:
    explicit FolderSkills(QString dir)
        : loader(std::move(dir)) {}
    SkillRegistry currentSkills() const override { return registry; }
    QString skillsDir() const override { return loader.skillsDir(); }
    QString fileFor(const QString& name) const override { return loader.fileFor(name); }
    QCoro::Task<> reloadSkills() override {
        registry = loader.load();
        co_return;
    }
    SkillLoader loader;
    SkillRegistry registry;
};

} // namespace

UiDriver::UiDriver() {
    auto db = Database::open(m_dir.filePath(QStringLiteral("tavi.db")), DbSchema::openOptions());
    m_messages = std::make_shared<SqliteMessageStore>(db);
    m_backend = std::make_shared<FakeChatBackend>();
    m_keys = std::make_shared<InMemorySecureKeyBackend>();
    auto prefs = tavi::waitFor(FileSharedPreferencesStore::open(m_dir.path()));
    auto settings = tavi::waitFor(SettingsStore::open(prefs));
    m_settings = std::make_unique<SettingsProvider>(QStringLiteral("你是 Tavi。"),
                                                    std::make_shared<SecureStore>(m_keys), settings);
    tavi::waitFor(m_settings->waitForKeyState());
    m_chat = std::make_unique<ChatProvider>(m_backend, m_messages);
    m_memory = std::make_unique<MemoryProvider>(std::make_shared<SqliteMemoryStore>(db));
    auto skills = std::make_shared<FolderSkills>(m_dir.filePath(QStringLiteral("skills")));
    m_skills = std::make_unique<SkillsProvider>(skills);
    tavi::waitFor(m_chat->load()); // as the app does right after creating it
    QmlInstance<ChatProvider>::set(m_chat.get());
    QmlInstance<SettingsProvider>::set(m_settings.get());
    QmlInstance<MemoryProvider>::set(m_memory.get());
    QmlInstance<SkillsProvider>::set(m_skills.get());
    reset();
}

UiDriver::~UiDriver() {
    m_chat->dispose();
    m_settings->dispose();
}

int UiDriver::runCount() const {
    int count = 0;
    for (const auto& session : m_backend->sessions)
        count += int(session->runs.size());
    return count;
}

void UiDriver::reset() {
    if (m_chat->busy())
        m_chat->stop();
    tavi::waitFor(m_chat->clear());
    m_chat->dismissError();
    m_backend->key = QStringLiteral("sk-test");
    setKey(true);
}

void UiDriver::setKey(bool present) {
    if (present)
        tavi::waitFor(m_settings->saveApiKey(QStringLiteral("sk-test-key")));
    else
        tavi::waitFor(m_settings->clearApiKey());
    m_backend->key = present ? std::optional<QString>(QStringLiteral("sk-test")) : std::nullopt;
}

void UiDriver::storeConversation(int count, int replyLines) {
    QList<ChatMessage> messages;
    for (int i = 0; i < count; ++i) {
        messages.append(ChatMessage::user(QStringLiteral("第 %1 个问题").arg(i + 1)));
        QStringList lines;
        for (int l = 0; l < replyLines; ++l)
            lines << QStringLiteral("这是第 %1 个回答的第 %2 行，写得长一点好占地方。").arg(i + 1).arg(l + 1);
        messages.append(ChatMessage::assistant(lines.join(QStringLiteral("\n\n"))));
    }
    m_messages->append(messages);
    tavi::waitFor(m_chat->load());
}

std::shared_ptr<FakeRun> UiDriver::_run() const {
    for (auto s = m_backend->sessions.crbegin(); s != m_backend->sessions.crend(); ++s) {
        if (!(*s)->runs.isEmpty())
            return (*s)->runs.last();
    }
    return nullptr;
}

bool UiDriver::running() const {
    auto run = _run();
    return run && !run->ended && !run->cancelled;
}

QString UiDriver::sentText() const {
    auto run = _run();
    return run ? run->userMessage.content : QString();
}

int UiDriver::sentImages() const {
    auto run = _run();
    return run ? int(run->userMessage.images.size()) : 0;
}

bool UiDriver::cancelled() const {
    auto run = _run();
    return run && run->cancelled;
}

void UiDriver::text(const QString& piece) {
    if (auto run = _run())
        run->push(turn::Text{piece});
}

void UiDriver::reasoning(const QString& piece) {
    if (auto run = _run())
        run->push(turn::Reasoning{piece});
}

void UiDriver::toolStarted(const QString& id, const QString& name) {
    if (auto run = _run())
        run->push(turn::ToolStarted{ToolCall{id, name, Json::object()}});
}

void UiDriver::toolFinished(const QString& id, bool ok, const QString& content, int elapsedMs) {
    if (auto run = _run())
        run->push(
            turn::ToolFinished{id, ToolTrace::Result{ok, content}, std::chrono::milliseconds(elapsedMs)});
}

void UiDriver::complete(const QString& reply, const QString& finishReason) {
    auto run = _run();
    if (!run)
        return;
    run->push(turn::Completed{{run->userMessage, ChatMessage::assistant(reply)}, finishReason});
    run->end();
}

void UiDriver::fail(const QString& message) {
    auto run = _run();
    if (!run)
        return;
    run->push(turn::Failed{message});
    run->end();
}

QString UiDriver::pngBase64(int width, int height) const {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x29, 0x86, 0x43));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

QVariantMap UiDriver::image() const {
    return {{QStringLiteral("base64Data"), pngBase64()},
            {QStringLiteral("mimeType"), QStringLiteral("image/png")}};
}

} // namespace tavi::test
