/*
 * Drives the app's QML providers for UI tests: the chat backend, key store, login registration and
 * browser are fakes, while messages, memories and settings go through real stores kept under
 * m_dir. The constructor wires it all once, and reset() and resetSettings() bring back a known
 * state between cases. A reply is scripted: the chat provider opens a run on the fake backend,
 * _run() finds the newest one, and methods such as text() and complete() push events into it. The
 * driver shares its fakes with the providers, so a failure or delay set here takes effect at their
 * next call.
 */
#include "ui_driver.h"

#include "core/tools/builtin/builtin_tools.h"

#include "services/settings/prefs_store.h"
#include "services/skill_loader.h"
#include "services/storage/db_schema.h"
#include "services/storage/memory_store.h"
#include "support/run_task.h"
#include "ui/controllers/qml_providers.h"

#include "core/util/exceptions.h"

#include <QBuffer>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QImage>

#include <chrono>

namespace tavi::test {

// A skills folder the pages can list; reloading reads it again, slowly or failing when told to.
class FolderSkills : public SkillsSource {
public:
    explicit FolderSkills(QString dir)
        : loader(std::move(dir)) {}
    // Holds what the last successful reload left, and is empty until reloadSkills() has run once.
    // Replacing the loader does not change it, though skillsDir() and fileFor() follow the new
    // loader at once.
    SkillRegistry currentSkills() const override { return registry; }
    QString skillsDir() const override { return loader.skillsDir(); }
    QString fileFor(const QString& name) const override { return loader.fileFor(name); }
    // The failure is read after the delay, so one set while the reload is waiting still counts. A
    // throw leaves the registry as it was, so the earlier skills stay listed.
    QCoro::Task<> reloadSkills() override {
        if (delayMs > 0)
            co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
        if (!failure.isEmpty())
            throw TaviException(failure);
        registry = loader.load();
    }
    SkillLoader loader;
    SkillRegistry registry;
    QString failure;
    int delayMs = 0;
};

// The in-memory key store, answering reads after a delay when asked to.
class SlowKeys : public SecureKeyBackend {
public:
    // The inner store is shared with the driver, which sets failures and looks at entries there
    // directly. Only reads are delayed; writes and removals pass straight through.
    explicit SlowKeys(std::shared_ptr<InMemorySecureKeyBackend> inner)
        : m_inner(std::move(inner)) {}
    // The name is taken by value so that it lives in the coroutine's frame and is still valid
    // after the sleep.
    QCoro::Task<std::optional<QString>> read(QString name) override {
        if (delayMs > 0)
            co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
        co_return co_await m_inner->read(name);
    }
    QCoro::Task<> write(QString name, QString value) override { return m_inner->write(name, value); }
    QCoro::Task<> remove(QString name) override { return m_inner->remove(name); }
    int delayMs = 0;

private:
    std::shared_ptr<InMemorySecureKeyBackend> m_inner;
};

// The login registration, recorded; failing with the given text when told to.
class RecordingLoginLaunch : public LoginLaunch {
public:
    // The call is recorded before the result is given, so failed attempts are listed too.
    // Executable "a" with arguments "b" and "c" becomes "enable a b c"; with no arguments the
    // entry ends in a space.
    QCoro::Task<std::optional<QString>> enable(QString executable, QStringList arguments) override {
        calls << QStringLiteral("enable ") + executable + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
        co_return std::optional<QString>(failure); // a copy: the member stays for the next call
    }
    QCoro::Task<std::optional<QString>> disable() override {
        calls << QStringLiteral("disable");
        co_return std::optional<QString>(failure); // a copy: the member stays for the next call
    }
    QStringList calls;
    std::optional<QString> failure;
};

// The order matters: the three SQLite stores share one database, the settings store needs the
// opened preferences, and the conversations provider takes a raw pointer to m_chat, which must
// exist by then. reset() comes last because it uses nearly all of these members.
UiDriver::UiDriver() {
    auto db = Database::open(m_dir.filePath(QStringLiteral("tavi.db")), DbSchema::openOptions());
    m_messages = std::make_shared<SqliteMessageStore>(db);
    m_backend = std::make_shared<FakeChatBackend>();
    m_keys = std::make_shared<InMemorySecureKeyBackend>();
    m_slowKeys = std::make_shared<SlowKeys>(m_keys);
    auto prefs = tavi::test::runTask(PreferencesFile::open(m_dir.path()));
    auto settings = tavi::test::runTask(SettingsStore::open(prefs));
    m_settingsStore = settings;
    m_login = std::make_shared<RecordingLoginLaunch>();
    m_presence =
        makeQmlInstance<QmlPresenceProvider>(settings, m_login, true, QStringLiteral("/opt/tavi/tavi"));
    m_settings = makeQmlInstance<QmlSettingsProvider>(QStringLiteral("你是 Tavi。"),
                                                      std::make_shared<SecureStore>(m_slowKeys), settings);
    tavi::test::runTask(m_settings->waitForKeyState());
    m_chat = makeQmlInstance<QmlChatProvider>(m_backend, m_messages);
    m_memoryStore = std::make_shared<SqliteMemoryStore>(db);
    m_memory = makeQmlInstance<QmlMemoryProvider>(m_memoryStore);
    m_skillSource = std::make_shared<FolderSkills>(m_dir.filePath(QStringLiteral("skills")));
    m_skills = makeQmlInstance<QmlSkillsProvider>(m_skillSource);
    m_browserDriver = std::make_shared<FakeBrowserDriver>();
    m_browser = makeQmlInstance<QmlBrowserProvider>(m_browserDriver);
    m_conversations = makeQmlInstance<ConversationsProvider>(
        m_messages, std::make_shared<SqliteConversationStore>(db), m_chat.get());
    tavi::test::runTask(m_chat->load()); // as the app does right after creating it
    m_mcp =
        std::make_shared<McpHub>(m_dir.filePath(QStringLiteral("mcp.json")), nullptr, QStringLiteral("1"));
    QList<std::shared_ptr<TaviTool>> builtin;
    for (const BuiltinTool& t : alwaysOnTools())
        builtin.append(t.tool);
    m_tools = makeQmlInstance<QmlToolsProvider>(m_mcp, settings, builtin);
    reset();
}

// This is done in the body because members are destroyed only after it ends, so the hub and the
// providers are still whole while they shut down.
UiDriver::~UiDriver() {
    tavi::test::runTask(m_mcp->shutdown(), std::chrono::seconds(20));
    m_chat->dispose();
    m_settings->dispose();
}

// Text other than "open" or "starting", a misspelling included, means closed.
void UiDriver::setBrowserState(const QString& state) {
    m_browserDriver->moveTo(state == QLatin1String("open")       ? BrowserState::open
                            : state == QLatin1String("starting") ? BrowserState::starting
                                                                 : BrowserState::closed);
}

// Counts since the last reset(), which empties the recorded calls.
int UiDriver::browserCloses() const {
    return int(m_browserDriver->calls.count(QStringLiteral("close")));
}

// Adds up the runs of all sessions: two sessions with 2 and 1 runs give 3. Finished and cancelled
// runs count as well.
int UiDriver::runCount() const {
    int count = 0;
    for (const auto& session : m_backend->sessions)
        count += int(session->runs.size());
    return count;
}

// A running reply is stopped and a pending approval dismissed before the history is cleared.
// Preferences are left alone; resetSettings() handles those.
void UiDriver::reset() {
    if (m_chat->busy())
        m_chat->stop();
    m_chat->approval()->dismiss();
    tavi::test::runTask(m_chat->clear());
    // Every conversation goes, so each case starts from one empty history.
    const QList<Conversation> left = m_conversations->conversationsModel()->conversations();
    // The loop walks its own copy of the list, since each removal may change the model it came
    // from.
    for (const Conversation& c : left)
        m_conversations->remove(c.id);
    m_conversations->search(QString());
    m_chat->dismissError();
    m_browserDriver->moveTo(BrowserState::closed);
    // Cleared after the move to closed, so that nothing recorded on the way there reaches the next
    // case.
    m_browserDriver->calls.clear();
    m_backend->key = QStringLiteral("sk-test");
    setKey(true);
}

void UiDriver::setKey(bool present) {
    if (present)
        tavi::test::runTask(m_settings->saveApiKey(QStringLiteral("sk-test-key")));
    else
        tavi::test::runTask(m_settings->clearApiKey());
    // The fake backend keeps a key of its own, apart from the key store, so both have to be
    // changed together.
    m_backend->key = present ? std::optional<QString>(QStringLiteral("sk-test")) : std::nullopt;
}

// Writes count question and answer pairs straight to the store, then loads them into the chat. A
// count of 2 with 3 reply lines gives 4 messages, each answer being three paragraphs.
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
    tavi::test::runTask(m_chat->load());
}

// Searches from the newest session back and skips those without runs: with 1, 2 and 0 runs in
// three sessions, it returns the second run of the second. An ended or cancelled run is returned
// too, and null means that nothing was ever sent.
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

// Without a run this does nothing and reports nothing, as do the other methods that push events,
// so the message has to be sent first.
void UiDriver::text(const QString& piece) {
    if (auto run = _run())
        run->push(TextDelta{piece});
}

void UiDriver::reasoning(const QString& piece) {
    if (auto run = _run())
        run->push(ReasoningDelta{piece});
}

void UiDriver::usage(int promptTokens, int completionTokens) {
    if (auto run = _run())
        run->push(UsageReported{UsageChunk{promptTokens, completionTokens, std::nullopt}});
}

void UiDriver::toolStarted(const QString& id, const QString& name) {
    if (auto run = _run())
        run->push(ToolCallStarted{ToolCall{id, name, Json::object()}});
}

// The finished call carries an empty name, so the id must be the one given to toolStarted().
void UiDriver::toolFinished(const QString& id, bool ok, const QString& content, int elapsedMs) {
    if (auto run = _run())
        run->push(finishedCall(ToolCall{id, {}, Json::object()}, ToolResult{ok, content, std::nullopt},
                               std::chrono::milliseconds(elapsedMs)));
}

// The result pairs the run's own user message with the reply, and is pushed before the run ends.
// finishReason is cast unchecked, so it must be a FinishReason value.
void UiDriver::complete(const QString& reply, int finishReason) {
    auto run = _run();
    if (!run)
        return;
    run->push(RunComplete{{run->userMessage, ChatMessage::assistant(reply)}, FinishReason(finishReason)});
    run->end();
}

// The same reply goes out twice, first as a finished turn and then as the whole run's result.
void UiDriver::completeStep(const QString& reply) {
    if (auto run = _run())
        run->push(TurnComplete{ChatMessage::assistant(reply)});
    complete(reply, int(FinishReason::Stop));
}

void UiDriver::fail(const QString& message) {
    auto run = _run();
    if (!run)
        return;
    run->push(AgentFailed{message});
    run->end();
}

// Replaces the whole file and closes it before the reload, so the hub finds the full text on disk.
// The reload is not waited for here; waitForMcp() does that.
void UiDriver::setMcpConfig(const QString& text) {
    QFile file(m_dir.filePath(QStringLiteral("mcp.json")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write mcp.json");
    file.write(text.toUtf8());
    file.close();
    m_mcp->reload();
}

// The outer limit is 10 seconds longer, so the hub's own 30 run out first.
void UiDriver::waitForMcp() {
    tavi::test::runTask(m_mcp->settled(std::chrono::seconds(30)), std::chrono::seconds(40));
}

QString UiDriver::fakeMcpServer() const {
    return QString::fromUtf8(
        dumpJson(Json{{"command", "python3"}, {"args", Json::array({TAVI_FAKE_MCP_SERVER})}}));
}

// Empty when no policy is stored for the tool.
QString UiDriver::storedToolPolicy(const QString& tool) const {
    const std::optional<ToolPolicy> policy = m_settingsStore->toolPolicy(tool);
    return policy ? toolPolicyKey(*policy) : QString();
}

// Returns while the question is still open; m_answered stays -1 until an answer comes. Server "a"
// and tool "b" make the call name "a__b", and arguments that do not parse become an empty object.
void UiDriver::askApproval(const QString& server, const QString& tool, const QString& argumentsJson) {
    m_answered = -1;
    ToolApproval::Asker asker = m_chat->approval()->asker();
    ApprovalRequest request{ToolCall{QStringLiteral("c1"), server + QStringLiteral("__") + tool,
                                     parseJson(argumentsJson).value_or(Json::object())},
                            server, tool, QString()};
    request.argumentsText = QString::fromStdString(request.call.arguments.dump(2));
    QPointer<UiDriver> self(this);
    // The lambda captures nothing, because it is gone before the coroutine resumes; its parameters
    // live in the coroutine's frame instead. The QPointer turns null if the driver is destroyed
    // before the answer.
    auto waiting = [](ToolApproval::Asker ask, ApprovalRequest r,
                      QPointer<UiDriver> driver) -> QCoro::Task<> {
        const ApprovalAnswer answer = co_await ask(std::move(r), CancellationToken());
        if (driver)
            driver->m_answered = int(answer);
    };
    (void)waiting(asker, request, self);
}

// Failures and the read delay are lifted first, since the steps below use the same fakes. It ends
// without a key whereas reset() ends with one, so the later of the two calls decides.
void UiDriver::resetSettings() {
    m_keys->failure.reset();
    m_slowKeys->delayMs = 0;
    tavi::test::runTask(m_settings->selectProvider(QStringLiteral("deepseek")));
    tavi::test::runTask(m_settings->waitForKeyState());
    tavi::test::runTask(m_settings->resetPersona());
    tavi::test::runTask(m_settings->setTemperature(0.7));
    tavi::test::runTask(m_settings->setStreamReasoning(true));
    m_login->failure.reset();
    tavi::test::runTask(m_presence->setCloseToTray(true));
    tavi::test::runTask(m_presence->setLaunchAtLogin(false));
    // Cleared only now, so that calls caused by switching launch at login off are dropped too.
    m_login->calls.clear();
    m_keys->entries.clear();
    setKey(false);
}

void UiDriver::revealMessage(int row) {
    m_chat->reveal(
        m_chat->itemsModel()->data(m_chat->itemsModel()->index(row), ChatItemsModel::IdRole).toString());
}

QStringList UiDriver::loginCalls() const {
    return m_login->calls;
}

void UiDriver::setLoginFailure(const QString& text) {
    m_login->failure = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

bool UiDriver::storedCloseToTray() const {
    return m_settingsStore->closeToTray(true);
}

void UiDriver::setKeyStoreFailure(const QString& text) {
    if (text.isEmpty())
        m_keys->failure.reset();
    else
        m_keys->failure = text;
}

void UiDriver::setKeyReadDelay(int ms) {
    m_slowKeys->delayMs = ms;
}

// Looks into the inner store directly, so neither the read delay nor a set failure affects it. A
// missing key gives an empty string.
QString UiDriver::storedKey(const QString& providerId) const {
    return m_keys->entries.value(SecureStore::apiKeyNameFor(providerId));
}

void UiDriver::clearMemories() {
    for (const MemoryEntry& e : m_memoryStore->index(100000))
        m_memoryStore->remove(e.id);
    // The entries were removed behind the provider's back, so it has to read the store again.
    tavi::test::runTask(m_memory->clearSearch());
}

// Missing fields fall back to importance 3, kind "fact", no subject and zero uses. The page shows
// the entry after loadMemories().
QString UiDriver::storeMemory(const QVariantMap& fields) {
    const QString subject = fields.value(QStringLiteral("subject")).toString();
    MemoryEntry e = MemoryEntry::create(
        fields.value(QStringLiteral("content")).toString(),
        fields.value(QStringLiteral("importance"), 3).toInt(),
        parseMemoryKind(fields.value(QStringLiteral("kind"), QStringLiteral("fact")).toString()),
        subject.isEmpty() ? std::nullopt : std::optional<QString>(subject),
        fields.value(QStringLiteral("tags")).toStringList());
    e.useCount = fields.value(QStringLiteral("useCount")).toInt();
    // Minutes to milliseconds: 5 becomes 300,000. The product is 64-bit, as 36,000 minutes (25
    // days) would already overflow an int.
    const qint64 ago = fields.value(QStringLiteral("minutesAgo")).toLongLong() * 60'000;
    e.createdAt -= ago;
    e.updatedAt -= ago;
    m_memoryStore->save(e);
    return e.id;
}

void UiDriver::loadMemories() {
    tavi::test::runTask(m_memory->clearSearch());
}

bool UiDriver::memoryStored(const QString& id) const {
    for (const MemoryEntry& e : m_memoryStore->index(100000)) {
        if (e.id == id)
            return true;
    }
    return false;
}

// The loader, failure and delay are all set before the reload, which uses them. Without assets the
// second path is a folder that nothing here creates.
void UiDriver::resetSkills(bool withAssets) {
    QDir(m_skillSource->loader.skillsDir()).removeRecursively();
    m_skillSource->loader =
        SkillLoader(m_dir.filePath(QStringLiteral("skills")),
                    withAssets ? QStringLiteral(":/assets/skills") : m_dir.filePath(QStringLiteral("none")));
    m_skillSource->failure.clear();
    m_skillSource->delayMs = 0;
    m_skills->closeDetail();
    tavi::test::runTask(m_skills->reload());
}

void UiDriver::setSkillReloadFailure(const QString& text) {
    m_skillSource->failure = text;
}

void UiDriver::setSkillReloadDelay(int ms) {
    m_skillSource->delayMs = ms;
}

QString UiDriver::skillFile(const QString& name) const {
    return m_skillSource->fileFor(name);
}

// The PNG is encoded in memory, and the buffer must be open before save() writes to it. Both sides
// must be positive: a zero size makes a null image, which saves nothing and gives an empty string.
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
