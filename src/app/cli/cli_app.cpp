#include "cli_app.h"

#include "cli_mcp.h"
#include "cli_output.h"
#include "controllers/providers/chat_provider.h"
#include "controllers/providers/memory_provider.h"
#include "controllers/providers/settings_provider.h"
#include "controllers/providers/skills_provider.h"
#include "controllers/runtime/runtime_chat_backend.h"
#include "controllers/runtime/runtime_skills_source.h"
#include "core/util/error_text.h"
#include "core/util/exceptions.h"
#include "core/util/log.h"
#include "interrupt_watcher.h"
#include "services/data_root.h"
#include "services/image_intake.h"
#include "services/message_store.h"
#include "services/tavi_runtime.h"

#include <QDateTime>
#include <QFile>
#include <QTextStream>

#include <cmath>

namespace tavi::cli {

namespace {

// Thrown for arguments that do not fit the command; the text says what was expected.
class UsageException : public TaviException {
public:
    using TaviException::TaviException;
};

// Removes `flag` wherever it appears; true when it was there.
bool takeFlag(QStringList& args, const QString& flag) {
    return args.removeAll(flag) > 0;
}

// Removes `option VALUE`; nothing when the option is absent. A missing value is a usage error.
std::optional<QString> takeOption(QStringList& args, const QString& option) {
    const int at = int(args.indexOf(option));
    if (at < 0)
        return std::nullopt;
    if (at + 1 >= args.size())
        throw UsageException(option + QStringLiteral(" 后面要跟一个值。"));
    const QString value = args.at(at + 1);
    args.remove(at, 2);
    return value;
}

void refuseUnknownOptions(const QStringList& args) {
    for (const QString& a : args) {
        if (a.startsWith(QLatin1String("--")))
            throw UsageException(QStringLiteral("不认识的选项：") + a);
    }
}

void expectNoMore(const QStringList& args) {
    refuseUnknownOptions(args);
    if (!args.isEmpty())
        throw UsageException(QStringLiteral("多余的参数：") + args.join(QLatin1Char(' ')));
}

QString localTime(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString localTime(const QDateTime& t) {
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString oneLine(const QString& text, int limit = 160) {
    QString flat = text.simplified();
    if (flat.size() > limit)
        flat = flat.left(limit) + QStringLiteral("…");
    return flat;
}

QString usageText() {
    return QStringLiteral(
        "用法：\n"
        "  tavi-cli chat [--image FILE] [--json] TEXT...\n"
        "  tavi-cli history [--json]\n"
        "  tavi-cli clear\n"
        "  tavi-cli settings [--json]\n"
        "  tavi-cli set provider|model|base-url|temperature|persona|stream-reasoning VALUE\n"
        "  tavi-cli key set|clear|status      （key set 从标准输入读 Key）\n"
        "  tavi-cli memory [list | search QUERY | delete ID] [--json]\n"
        "  tavi-cli reminders [--all] [--json] | reminders cancel ID\n"
        "  tavi-cli skills [--json] | skills show NAME | skills reload\n");
}

// With the MCP commands, which live in their own file.
QString fullUsage() {
    return usageText() + mcpUsageLines();
}

} // namespace

CliApp::CliApp() = default;
CliApp::~CliApp() = default;

QString CliApp::usage() {
    return fullUsage();
}

QCoro::Task<int> CliApp::run(QStringList args) {
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h") ||
        args.first() == QLatin1String("help")) {
        writeOut(fullUsage());
        co_return args.isEmpty() ? kExitUsage : kExitOk;
    }
    const QString command = args.takeFirst();
    static const QStringList kCommands = {
        QStringLiteral("chat"),     QStringLiteral("history"),   QStringLiteral("clear"),
        QStringLiteral("settings"), QStringLiteral("set"),       QStringLiteral("key"),
        QStringLiteral("memory"),   QStringLiteral("reminders"), QStringLiteral("skills"),
        QStringLiteral("mcp"),      QStringLiteral("tools")};
    if (!kCommands.contains(command)) {
        writeErr(QStringLiteral("不认识的命令：") + command + QLatin1Char('\n') + fullUsage());
        co_return kExitUsage;
    }

    try {
        co_await installPortableDataRoot();
        // No browser at start-up: only a browser tool call of a chat turn starts one.
        m_runtime = co_await TaviRuntime::boot();
    } catch (const std::exception& e) {
        writeErr(QStringLiteral("Tavi 启动失败：") + errorText(e) + QLatin1Char('\n'));
        co_return kExitError;
    }

    int status = kExitError;
    try {
        if (command == QLatin1String("chat"))
            status = co_await _chat(args);
        else if (command == QLatin1String("history"))
            status = co_await _history(args);
        else if (command == QLatin1String("clear"))
            status = co_await _clear(args);
        else if (command == QLatin1String("settings"))
            status = co_await _settings(args);
        else if (command == QLatin1String("set"))
            status = co_await _set(args);
        else if (command == QLatin1String("key"))
            status = co_await _key(args);
        else if (command == QLatin1String("memory"))
            status = co_await _memory(args);
        else if (command == QLatin1String("reminders"))
            status = co_await _reminders(args);
        else if (command == QLatin1String("mcp"))
            status = co_await runMcpCommand(m_runtime, args);
        else if (command == QLatin1String("tools"))
            status = co_await runToolsCommand(m_runtime, args);
        else
            status = co_await _skills(args);
    } catch (const UsageException& e) {
        writeErr(e.message() + QLatin1Char('\n') + fullUsage());
        status = kExitUsage;
    } catch (const std::exception& e) {
        writeErr(errorText(e) + QLatin1Char('\n'));
        status = kExitError;
    }
    co_await _shutdownBrowser();
    if (m_runtime && m_runtime->mcp())
        co_await m_runtime->mcp()->shutdown();
    m_interrupts.reset();
    co_return status;
}

QCoro::Task<> CliApp::_shutdownBrowser() {
    // run() is the process's one task: nothing may escape it, a failure to close only goes to the log.
    try {
        if (m_runtime)
            co_await m_runtime->closeBrowser();
    } catch (...) {
        debugLog(QStringLiteral("[browser] 关闭浏览器失败：") + errorText(std::current_exception()));
    }
}

QCoro::Task<int> CliApp::_chat(QStringList args) {
    const bool json = takeFlag(args, QStringLiteral("--json"));
    const std::optional<QString> imagePath = takeOption(args, QStringLiteral("--image"));
    refuseUnknownOptions(args);
    const QString text = args.join(QLatin1Char(' '));
    if (text.trimmed().isEmpty() && !imagePath)
        throw UsageException(QStringLiteral("要说点什么：tavi-cli chat TEXT..."));

    auto fail = [json](const QString& message) {
        if (json)
            writeJsonLine(Json{{"event", "error"}, {"message", toUtf8(message)}});
        else
            writeErr(message + QLatin1Char('\n'));
        return kExitError;
    };

    QList<ImagePart> images;
    if (imagePath) {
        try {
            images.append(co_await ImageIntake().prepare(*imagePath));
        } catch (const ImageIntakeException& e) {
            co_return fail(e.message());
        }
    }

    // The servers of mcp.json get their time to start, so their tools are there for the first turn.
    m_runtime->startMcp();
    if (m_runtime->mcp()) {
        co_await m_runtime->mcp()->settled(McpHub::kConnectTimeout);
        for (const McpHub::Server& s : m_runtime->mcp()->servers()) {
            if (s.state == McpHub::State::failed)
                writeErr(QStringLiteral("[MCP] ") + s.config.name + QStringLiteral(" 没连上：") + s.error +
                         QLatin1Char('\n'));
        }
    }

    m_chatBackend = makeRuntimeChatBackend(m_runtime);
    ChatProvider chat(m_chatBackend, m_runtime->messageStore());
    // A call that needs the user's yes is asked on the terminal, or refused when there is none.
    TerminalApproval approval(chat.approval());
    co_await chat.load();
    if (chat.hasError())
        co_return fail(chat.errorText());

    // Plain output: the reply on stdout; reasoning and tool calls on stderr, a readable line each.
    QString reasoningLine;
    bool replyStarted = false;
    bool replyEndsWithNewline = true;
    auto flushReasoning = [&] {
        if (!reasoningLine.isEmpty())
            writeErr(QStringLiteral("[思考] ") + reasoningLine + QLatin1Char('\n'));
        reasoningLine.clear();
    };

    QObject::connect(&chat, &ChatProvider::replyTextAppended, [&](const QString& delta) {
        if (json) {
            writeJsonText("text", delta);
            return;
        }
        flushReasoning();
        replyStarted = true;
        replyEndsWithNewline = delta.endsWith(QLatin1Char('\n'));
        writeOut(delta);
    });
    QObject::connect(&chat, &ChatProvider::replyReasoningAppended, [&](const QString& delta) {
        if (json) {
            writeJsonText("reasoning", delta);
            return;
        }
        reasoningLine += delta;
        qsizetype cut;
        while ((cut = reasoningLine.indexOf(QLatin1Char('\n'))) >= 0) {
            const QString line = reasoningLine.left(cut);
            reasoningLine.remove(0, cut + 1);
            if (!line.trimmed().isEmpty())
                writeErr(QStringLiteral("[思考] ") + line + QLatin1Char('\n'));
        }
    });
    QObject::connect(&chat, &ChatProvider::toolCallStarted, [&](const ToolCall& call) {
        if (json) {
            writeJsonLine(Json{{"event", "tool_started"},
                               {"id", toUtf8(call.id)},
                               {"name", toUtf8(call.name)},
                               {"arguments", call.arguments}});
            return;
        }
        flushReasoning();
        writeErr(QStringLiteral("[工具] ") + call.name + QLatin1Char(' ') + dumpJsonText(call.arguments) +
                 QLatin1Char('\n'));
    });
    QObject::connect(&chat, &ChatProvider::toolCallFinished, [&](const ToolTrace& trace) {
        const bool ok = trace.result && trace.result->ok;
        const QString content = trace.result ? trace.result->content : QString();
        if (json) {
            writeJsonLine(Json{{"event", "tool_finished"},
                               {"id", toUtf8(trace.call.id)},
                               {"name", toUtf8(trace.call.name)},
                               {"ok", ok},
                               {"content", toUtf8(content)},
                               {"elapsed_ms", trace.elapsed ? Json(trace.elapsed->count()) : Json(nullptr)}});
            return;
        }
        const QString took = trace.elapsed ? QStringLiteral("（") + QString::number(trace.elapsed->count()) +
                                                 QStringLiteral(" ms）")
                                           : QString();
        writeErr(QStringLiteral("[工具] ") + trace.call.name +
                 (ok ? QStringLiteral(" 完成") : QStringLiteral(" 失败")) + took + QStringLiteral("：") +
                 oneLine(content) + QLatin1Char('\n'));
    });
    QString finishReason;
    QObject::connect(&chat, &ChatProvider::turnEnded, [&](const QString& reason) { finishReason = reason; });

    // Ctrl-C, SIGTERM and SIGHUP are the stop button: the turn ends at once, what was typed and streamed so
    // far is kept. The watcher stays until the browser is closed (see run), so a second signal cannot cut
    // that short.
    std::optional<int> interrupted;
    m_interrupts = std::make_unique<InterruptWatcher>();
    QObject::connect(m_interrupts.get(), &InterruptWatcher::interrupted, &chat, [&](int signal) {
        if (!interrupted)
            interrupted = signal;
        chat.stop();
    });
    // A signal that came while the key was read, before the turn started, stops it as soon as it starts.
    QObject::connect(&chat, &ChatProvider::busyChanged, m_interrupts.get(), [&] {
        if (interrupted && chat.busy())
            chat.stop();
    });

    co_await chat.send(text, images);

    if (!json) {
        flushReasoning();
        if (replyStarted && !replyEndsWithNewline)
            writeOut(QStringLiteral("\n"));
    }
    if (interrupted) {
        if (json)
            writeJsonLine(Json{{"event", "done"}, {"finish_reason", "stopped"}});
        else
            writeErr(QStringLiteral("（已停止）\n"));
        co_return InterruptWatcher::exitStatusFor(*interrupted);
    }
    if (chat.hasError())
        co_return fail(chat.errorText());
    if (json) {
        writeJsonLine(Json{{"event", "done"}, {"finish_reason", toUtf8(finishReason)}});
    } else if (finishReason == QLatin1String("length")) {
        writeErr(QStringLiteral("（回复太长，被截断了）\n"));
    } else if (finishReason == QLatin1String("max_turns")) {
        writeErr(QStringLiteral("（工具调用轮数到上限了）\n"));
    } else if (finishReason == QLatin1String("incomplete")) {
        writeErr(QStringLiteral("（回答没有收完整：模型服务在回答结束前断开了）\n"));
    }
    // A reply cut off by the service is kept, but the command did not get a whole answer.
    co_return finishReason == QLatin1String("incomplete") ? kExitError : kExitOk;
}

QCoro::Task<int> CliApp::_history(QStringList args) {
    const bool json = takeFlag(args, QStringLiteral("--json"));
    expectNoMore(args);
    const QList<ChatMessage> messages = m_runtime->messageStore()->recent();
    for (const ChatMessage& m : messages) {
        if (json) {
            writeJsonLine(messageRowOf(m));
            continue;
        }
        QString line = QStringLiteral("[") + localTime(m.createdAt) + QStringLiteral("] ") + roleName(m.role);
        if (m.toolName)
            line += QStringLiteral("(") + *m.toolName + QStringLiteral(")");
        line += QStringLiteral("：") + m.content;
        if (!m.images.isEmpty())
            line += QStringLiteral(" ［图片 ") + QString::number(m.images.size()) + QStringLiteral(" 张］");
        if (m.hasToolCalls()) {
            QStringList names;
            for (const ToolCall& c : *m.toolCalls)
                names << c.name;
            line += QStringLiteral(" ［调用 ") + names.join(QStringLiteral("、")) + QStringLiteral("］");
        }
        if (m.incomplete)
            line += QStringLiteral(" ［回答没有收完整］");
        writeOut(line + QLatin1Char('\n'));
    }
    co_return kExitOk;
}

QCoro::Task<int> CliApp::_clear(QStringList args) {
    expectNoMore(args);
    // Only the store is touched: no session is built, so no browser starts.
    ChatProvider chat(makeRuntimeChatBackend(m_runtime), m_runtime->messageStore());
    co_await chat.clear();
    if (chat.hasError()) {
        writeErr(chat.errorText() + QLatin1Char('\n'));
        co_return kExitError;
    }
    writeOut(QStringLiteral("聊天记录已清空。\n"));
    co_return kExitOk;
}

namespace {
std::unique_ptr<SettingsProvider> settingsOf(const std::shared_ptr<TaviRuntime>& runtime) {
    auto provider = std::make_unique<SettingsProvider>(runtime->personaText(), runtime->secureStore(),
                                                       runtime->settings());
    std::weak_ptr<TaviRuntime> weak = runtime;
    provider->setKeyChangedHook([weak] {
        if (auto r = weak.lock())
            r->dropCachedApiKey();
    });
    return provider;
}
} // namespace

QCoro::Task<int> CliApp::_settings(QStringList args) {
    const bool json = takeFlag(args, QStringLiteral("--json"));
    expectNoMore(args);
    auto settings = settingsOf(m_runtime);
    co_await settings->waitForKeyState();
    if (json) {
        writeJsonLine(Json{{"provider_id", toUtf8(settings->providerId())},
                           {"model", toUtf8(settings->model())},
                           {"base_url", toUtf8(settings->baseUrl())},
                           {"temperature", settings->temperature()},
                           {"persona_override", toUtf8(settings->personaOverride())},
                           {"stream_reasoning", settings->streamReasoning()},
                           {"has_key", settings->hasKey()},
                           {"key_length", settings->keyLength()}});
    } else {
        QString keyState = settings->hasKey()
                               ? QStringLiteral("已设置（") + QString::number(settings->keyLength()) +
                                     QStringLiteral(" 个字符）")
                               : QStringLiteral("未设置");
        writeOut(QStringLiteral("服务商：") + settings->providerLabel() + QStringLiteral("（") +
                 settings->providerId() + QStringLiteral("）\n模型：") + settings->model() +
                 QStringLiteral("\n地址：") + settings->baseUrl() + QStringLiteral("\n温度：") +
                 QString::number(settings->temperature()) + QStringLiteral("\n显示思考：") +
                 (settings->streamReasoning() ? QStringLiteral("开") : QStringLiteral("关")) +
                 QStringLiteral("\n人设：") +
                 (settings->isPersonaOverridden() ? QStringLiteral("自定义") : QStringLiteral("默认")) +
                 QStringLiteral("\nKey：") + keyState + QLatin1Char('\n'));
    }
    if (settings->keyError()) {
        writeErr(*settings->keyError() + QLatin1Char('\n'));
        co_return kExitError;
    }
    co_return kExitOk;
}

QCoro::Task<int> CliApp::_set(QStringList args) {
    refuseUnknownOptions(args);
    if (args.size() != 2)
        throw UsageException(QStringLiteral("用法：tavi-cli set 名称 值"));
    const QString name = args.at(0);
    const QString value = args.at(1);
    auto settings = settingsOf(m_runtime);
    if (name == QLatin1String("provider")) {
        if (!providerById(value)) {
            QStringList ids;
            for (const LlmProvider& p : kProviders())
                ids << p.id;
            throw UsageException(QStringLiteral("没有这个服务商：") + value + QStringLiteral("。可选：") +
                                 ids.join(QStringLiteral("、")));
        }
        co_await settings->selectProvider(value);
    } else if (name == QLatin1String("model")) {
        co_await settings->setModel(value);
    } else if (name == QLatin1String("base-url")) {
        co_await settings->setBaseUrl(value);
    } else if (name == QLatin1String("temperature")) {
        bool ok = false;
        const double t = value.toDouble(&ok);
        if (!ok || !std::isfinite(t) || t < 0 || t > 2)
            throw UsageException(QStringLiteral("温度要是 0 到 2 之间的数。"));
        co_await settings->setTemperature(t);
    } else if (name == QLatin1String("persona")) {
        co_await settings->setPersonaOverride(value);
    } else if (name == QLatin1String("stream-reasoning")) {
        static const QStringList on = {QStringLiteral("on"), QStringLiteral("true"), QStringLiteral("1")};
        static const QStringList off = {QStringLiteral("off"), QStringLiteral("false"), QStringLiteral("0")};
        if (!on.contains(value.toLower()) && !off.contains(value.toLower()))
            throw UsageException(QStringLiteral("stream-reasoning 只能是 on 或 off。"));
        co_await settings->setStreamReasoning(on.contains(value.toLower()));
    } else {
        throw UsageException(QStringLiteral("不认识的设置：") + name);
    }
    writeOut(QStringLiteral("已保存。\n"));
    co_return kExitOk;
}

QCoro::Task<int> CliApp::_key(QStringList args) {
    refuseUnknownOptions(args);
    if (args.size() != 1)
        throw UsageException(QStringLiteral("用法：tavi-cli key set|clear|status"));
    const QString action = args.first();
    auto settings = settingsOf(m_runtime);
    co_await settings->waitForKeyState();
    if (action == QLatin1String("status")) {
        if (settings->keyError()) {
            writeErr(*settings->keyError() + QLatin1Char('\n'));
            co_return kExitError;
        }
        writeOut(settings->providerId() + QStringLiteral("：") +
                 (settings->hasKey() ? QStringLiteral("已设置（") + QString::number(settings->keyLength()) +
                                           QStringLiteral(" 个字符）")
                                     : QStringLiteral("未设置")) +
                 QLatin1Char('\n'));
        co_return kExitOk;
    }
    if (action == QLatin1String("set")) {
        // Never from the command line, where it would sit in the shell history and the process list.
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) {
            writeErr(QStringLiteral("读不到标准输入。\n"));
            co_return kExitError;
        }
        const QString key = QString::fromUtf8(in.readAll());
        if (!co_await settings->saveApiKey(key)) {
            writeErr(settings->keyErrorText() + QLatin1Char('\n'));
            co_return kExitError;
        }
        writeOut(QStringLiteral("Key 已保存（") + QString::number(settings->keyLength()) +
                 QStringLiteral(" 个字符）。\n"));
        co_return kExitOk;
    }
    if (action == QLatin1String("clear")) {
        co_await settings->clearApiKey();
        if (settings->keyError()) {
            writeErr(*settings->keyError() + QLatin1Char('\n'));
            co_return kExitError;
        }
        writeOut(QStringLiteral("Key 已清除。\n"));
        co_return kExitOk;
    }
    throw UsageException(QStringLiteral("用法：tavi-cli key set|clear|status"));
}

QCoro::Task<int> CliApp::_memory(QStringList args) {
    const bool json = takeFlag(args, QStringLiteral("--json"));
    refuseUnknownOptions(args);
    const QString action = args.isEmpty() ? QStringLiteral("list") : args.takeFirst();
    MemoryProvider memory(m_runtime->memories());
    if (action == QLatin1String("delete")) {
        if (args.size() != 1)
            throw UsageException(QStringLiteral("用法：tavi-cli memory delete ID"));
        co_await memory.load();
        const int before = memory.total();
        co_await memory.remove(args.first());
        co_await memory.load();
        if (memory.total() == before) {
            writeErr(QStringLiteral("没有这条记忆：") + args.first() + QLatin1Char('\n'));
            co_return kExitError;
        }
        writeOut(QStringLiteral("已删除。\n"));
        co_return kExitOk;
    }
    if (action == QLatin1String("search")) {
        if (args.isEmpty())
            throw UsageException(QStringLiteral("用法：tavi-cli memory search QUERY"));
        co_await memory.search(args.join(QLatin1Char(' ')));
    } else if (action == QLatin1String("list")) {
        expectNoMore(args);
        co_await memory.load();
    } else {
        throw UsageException(QStringLiteral("用法：tavi-cli memory [list | search QUERY | delete ID]"));
    }
    for (const MemoryEntry& e : memory.entries()) {
        if (json)
            writeJsonLine(memoryRowOf(e));
        else
            writeOut(e.id + QStringLiteral("  [") + memoryKindName(e.kind) + QStringLiteral("·") +
                     QString::number(e.importance) + QStringLiteral("] ") + e.content + QLatin1Char('\n'));
    }
    if (!json)
        writeErr(QStringLiteral("共 ") + QString::number(memory.total()) + QStringLiteral(" 条记忆\n"));
    co_return kExitOk;
}

QCoro::Task<int> CliApp::_reminders(QStringList args) {
    if (!args.isEmpty() && args.first() == QLatin1String("cancel")) {
        args.removeFirst();
        co_return _cancelReminder(args);
    }
    const bool json = takeFlag(args, QStringLiteral("--json"));
    const bool all = takeFlag(args, QStringLiteral("--all"));
    expectNoMore(args);
    QList<Reminder> listed = m_runtime->reminders()->pending();
    if (all)
        listed += m_runtime->reminders()->fired();
    for (const Reminder& r : listed) {
        if (json)
            writeJsonLine(r.toJson());
        else
            writeOut(r.id + QStringLiteral("  ") + localTime(r.fireAt) + QStringLiteral("  [") +
                     reminderStateName(r.state) + QStringLiteral("] ") + r.message + QLatin1Char('\n'));
    }
    co_return kExitOk;
}

int CliApp::_cancelReminder(QStringList args) {
    refuseUnknownOptions(args);
    if (args.size() != 1)
        throw UsageException(QStringLiteral("用法：tavi-cli reminders cancel ID"));
    const QString id = args.first();
    const auto store = m_runtime->reminders();
    if (store->cancel(id)) {
        writeOut(QStringLiteral("已取消。\n"));
        return kExitOk;
    }
    const std::optional<Reminder> found = store->byId(id);
    if (!found) {
        writeErr(QStringLiteral("没有这条提醒：") + id + QLatin1Char('\n'));
        return kExitError;
    }
    if (found->state == ReminderState::cancelled) {
        writeOut(QStringLiteral("这条提醒早就取消了。\n"));
        return kExitOk;
    }
    writeErr(QStringLiteral("这条提醒已经响过了，取消不了：") + id + QLatin1Char('\n'));
    return kExitError;
}

QCoro::Task<int> CliApp::_skills(QStringList args) {
    const bool json = takeFlag(args, QStringLiteral("--json"));
    refuseUnknownOptions(args);
    SkillsProvider skills(std::make_shared<RuntimeSkillsSource>(m_runtime));
    const QString action = args.isEmpty() ? QString() : args.takeFirst();
    if (action == QLatin1String("show")) {
        if (args.size() != 1)
            throw UsageException(QStringLiteral("用法：tavi-cli skills show NAME"));
        skills.showNamed(args.first());
        if (!skills.openSkill()) {
            writeErr(QStringLiteral("没有这个技能：") + args.first() + QLatin1Char('\n'));
            co_return kExitError;
        }
        const Skill& s = *skills.openSkill();
        if (json)
            writeJsonLine(Json{{"name", toUtf8(s.name)},
                               {"description", toUtf8(s.description)},
                               {"body", toUtf8(s.body)},
                               {"path", toUtf8(skills.pathOf(s.name))}});
        else
            writeOut(s.name + QStringLiteral("：") + s.description + QStringLiteral("\n（") +
                     skills.pathOf(s.name) + QStringLiteral("）\n\n") + s.body + QLatin1Char('\n'));
        co_return kExitOk;
    }
    if (action == QLatin1String("reload")) {
        expectNoMore(args);
        co_await skills.reload();
        if (skills.error()) {
            writeErr(*skills.error() + QLatin1Char('\n'));
            co_return kExitError;
        }
        writeOut(QStringLiteral("已重新加载 ") + QString::number(skills.skills().size()) +
                 QStringLiteral(" 个技能。\n"));
        co_return kExitOk;
    }
    if (!action.isEmpty())
        throw UsageException(
            QStringLiteral("用法：tavi-cli skills [--json] | skills show NAME | skills reload"));
    for (const Skill& s : skills.skills()) {
        if (json)
            writeJsonLine(Json{{"name", toUtf8(s.name)},
                               {"description", toUtf8(s.description)},
                               {"path", toUtf8(skills.pathOf(s.name))}});
        else
            writeOut(s.name + QStringLiteral("  ") + s.description + QLatin1Char('\n'));
    }
    if (!json && skills.isEmpty())
        writeErr(QStringLiteral("（没有技能）\n"));
    co_return kExitOk;
}

} // namespace tavi::cli
