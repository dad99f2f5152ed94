/*
 * Runs the mcp and tools commands and asks on the terminal whether a tool call may run.
 * runMcpCommand picks an action; for tools and call, serverFrom takes the server off the words,
 * openServer connects to it, and the client is closed before the command ends. Wrong usage travels
 * as McpUsage and is turned into the usage text in one place. TerminalApproval is separate: it
 * listens to an ApprovalPrompt, prints each question to standard error and passes the typed answer
 * back.
 */
#include "cli_mcp.h"

#include "app/runtime/tavi_runtime.h"
#include "cli_command.h"
#include "cli_output.h"
#include "controllers/chat/approval_prompt.h"
#include "core/mcp/mcp_log.h"
#include "core/util/error_text.h"
#include "services/mcp/mcp_hub.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTextStream>

#ifdef Q_OS_WIN
#include <io.h>
// The Windows C runtime spells these two functions with a leading underscore; the macros let the
// terminal code below use one name on both platforms.
#define TAVI_ISATTY _isatty
#define TAVI_FILENO _fileno
#else
#include <unistd.h>
#define TAVI_ISATTY ::isatty
#define TAVI_FILENO fileno
#endif

namespace tavi::cli {

namespace {

// A wrong command line, as opposed to a failure while running. runMcpCommand catches this type
// alone and answers with the usage; other exceptions pass through it to its caller.
class McpUsage : public TaviException {
public:
    using TaviException::TaviException;
};

// Removes each occurrence wherever it stands, so "--json" works before or after the server's
// words. Callers run it before serverFrom, which would otherwise take a trailing "--json" as an
// argument of the program.
bool takeFlag(QStringList& args, const QString& flag) {
    return args.removeAll(flag) > 0;
}

QString stateText(const McpHub::Server& s) {
    switch (s.state) {
    case McpHub::State::disabled:
        return QStringLiteral("已停用");
    case McpHub::State::starting:
        return QStringLiteral("启动中");
    case McpHub::State::connected:
        return QStringLiteral("已连接（") + QString::number(s.tools.size()) + QStringLiteral(" 个工具）");
    case McpHub::State::failed:
        return QStringLiteral("失败：") + s.error;
    }
    return QString();
}

// The server a command names: an entry of mcp.json by name, or one given on the command line. Takes the
// words it used off `args`.
McpServerConfig serverFrom(const std::shared_ptr<TaviRuntime>& runtime, QStringList& args,
                           bool commandTakesRest, int keepAtEnd) {
    // Checked first because args.first() and takeFirst() below need a non-empty list.
    if (args.isEmpty())
        throw McpUsage(QStringLiteral("要说是哪个服务器：名字、--url URL 或 --command CMD ARGS…"));
    McpServerConfig config;
    if (args.first() == QLatin1String("--url")) {
        if (args.size() < 2)
            throw McpUsage(QStringLiteral("--url 后面要跟地址。"));
        // A server given on the command line has no entry name, so "try" stands in for one in
        // error messages and in the exposed tool names.
        config.name = QStringLiteral("try");
        config.transport = McpServerConfig::Transport::http;
        config.url = args.at(1);
        args.remove(0, 2);
        const QString scheme = config.url.section(QLatin1Char(':'), 0, 0).toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            throw McpUsage(QStringLiteral("--url 要是 http 或 https 地址。"));
        return config;
    }
    if (args.first() == QLatin1String("--command")) {
        // The index just past the server's own words. For call, keepAtEnd is 2: "--command npx -y
        // srv echo {}" has 6 words, so end is 4, the program is npx with arguments "-y srv", and
        // "echo {}" stays in args as tool and JSON. For tools, the program takes all the remaining
        // words.
        const qsizetype end = commandTakesRest ? args.size() : args.size() - keepAtEnd;
        // Two words are the least that will do, the flag and the program. In a call with only
        // three words end is 1, so it stops here before at(1) could pick up a word meant for the
        // tool.
        if (end < 2)
            throw McpUsage(QStringLiteral("--command 后面要跟程序。"));
        config.name = QStringLiteral("try");
        config.command = args.at(1);
        config.args = args.mid(2, end - 2);
        args.remove(0, end);
        return config;
    }
    const QString name = args.takeFirst();
    // The file is parsed here instead of going through the hub's reload(), as only the named
    // server is wanted.
    QFile file(runtime->mcp()->configFile());
    if (!file.open(QIODevice::ReadOnly))
        throw TaviException(QStringLiteral("没有 mcp.json（") + file.fileName() + QStringLiteral("）"));
    for (const McpServerConfig& c : parseMcpConfig(file.readAll())) {
        if (c.name == name) {
            // A problem counts only for the entry asked for; a faulty entry elsewhere in the file
            // does not stop this one from being used.
            if (!c.problem.isEmpty())
                throw TaviException(name + QStringLiteral("：") + c.problem);
            return c;
        }
    }
    throw TaviException(QStringLiteral("mcp.json 里没有叫 ") + name + QStringLiteral(" 的服务器"));
}

// Adds the server's name to whatever went wrong while connecting. The co_await has to stay inside
// the try block, since a failure surfaces where the task is awaited.
QCoro::Task<std::shared_ptr<McpClient>> openServer(std::shared_ptr<TaviRuntime> runtime,
                                                   McpServerConfig config) {
    try {
        std::shared_ptr<McpClient> client =
            co_await McpHub::open(config, runtime->secureStore(), McpHub::clientVersion());
        co_return client;
    } catch (const std::exception& e) {
        throw TaviException(config.name + QStringLiteral(" 连不上：") + errorText(e));
    }
}

QCoro::Task<int> listServers(std::shared_ptr<TaviRuntime> runtime, bool json) {
    std::shared_ptr<McpHub> hub = runtime->mcp();
    hub->reload();
    // The limit is five seconds longer than the connect timeout, which leaves a server that runs
    // into that timeout time to be listed as failed instead of still starting.
    co_await hub->settled(McpHub::kConnectTimeout + std::chrono::seconds(5));
    if (!hub->configProblem().isEmpty()) {
        writeErr(hub->configProblem() + QLatin1Char('\n'));
        co_await hub->shutdown();
        co_return kExitError;
    }
    for (const McpHub::Server& s : hub->servers()) {
        if (json) {
            Json tools = Json::array();
            for (const auto& t : s.tools)
                tools.push_back(toUtf8(t->name()));
            writeJsonLine(
                Json{{"name", toUtf8(s.config.name)},
                     {"transport", s.config.transport == McpServerConfig::Transport::http ? "http" : "stdio"},
                     {"state", toUtf8(mcpStateName(s.state))},
                     {"error", toUtf8(s.error)},
                     {"tools", tools}});
        } else {
            writeOut(s.config.name + QStringLiteral("  ") + stateText(s) + QLatin1Char('\n'));
        }
    }
    // Goes to standard error, so that standard output stays empty when there is nothing to list.
    if (!json && hub->servers().isEmpty())
        writeErr(QStringLiteral("（mcp.json 里没有服务器：") + hub->configFile() + QStringLiteral("）\n"));
    co_await hub->shutdown();
    co_return kExitOk;
}

QCoro::Task<int> listTools(std::shared_ptr<TaviRuntime> runtime, QStringList args) {
    const bool json = takeFlag(args, QStringLiteral("--json"));
    McpServerConfig config = serverFrom(runtime, args, true, 0);
    // Only NAME and --url can leave words over, as in "tools files extra"; --command has already
    // used them all. The check comes before connecting.
    if (!args.isEmpty())
        throw McpUsage(QStringLiteral("多余的参数：") + args.join(QLatin1Char(' ')));
    std::shared_ptr<McpClient> client = co_await openServer(runtime, config);
    QList<mcp::ToolInfo> tools;
    // C++ does not allow co_await inside a catch handler, so the error text is kept here and the
    // client is closed after the handler has ended.
    std::optional<QString> failure;
    try {
        tools = co_await client->listTools();
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (failure) {
        co_await client->close();
        throw TaviException(config.name + QStringLiteral(" 列不出工具：") + *failure);
    }
    for (const mcp::ToolInfo& t : tools) {
        const QString exposed = mcp::exposedToolName(config.name, t.name);
        // JSON carries the full description, the schema and the exposed name; the plain listing
        // keeps to one line per tool by showing only the first line of the description.
        if (json)
            writeJsonLine(Json{{"name", toUtf8(t.name)},
                               {"exposed_name", toUtf8(exposed)},
                               {"description", toUtf8(t.description)},
                               {"input_schema", t.inputSchema}});
        else
            writeOut(t.name + QStringLiteral("  ") + t.description.section(QLatin1Char('\n'), 0, 0) +
                     QLatin1Char('\n'));
    }
    co_await client->close();
    co_return kExitOk;
}

QCoro::Task<int> callTool(std::shared_ptr<TaviRuntime> runtime, QStringList args) {
    const bool json = takeFlag(args, QStringLiteral("--json"));
    McpServerConfig config = serverFrom(runtime, args, false, 2);
    // serverFrom has taken the server's words, so exactly the tool and its JSON must remain.
    if (args.size() != 2)
        throw McpUsage(QStringLiteral("用法：tavi-cli mcp call NAME TOOL JSON"));
    const QString tool = args.at(0);
    const std::optional<Json> arguments = parseJson(args.at(1));
    // The JSON is parsed before openServer, so a mistyped argument is reported without connecting.
    // Valid JSON that is not an object, such as [1], is refused too.
    if (!arguments || !arguments->is_object())
        throw McpUsage(QStringLiteral("参数要是一个 JSON 对象，比如 '{\"path\": \".\"}'"));
    std::shared_ptr<McpClient> client = co_await openServer(runtime, config);
    ToolResult result;
    std::optional<QString> failure;
    try {
        result = co_await client->callTool(tool, *arguments, config.callTimeout);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    // Closed ahead of the failure check so that both outcomes pass through it. As in listTools,
    // the error was only noted in the handler, where co_await is not allowed.
    co_await client->close();
    if (failure) {
        writeErr(QStringLiteral("调用失败：") + *failure + QLatin1Char('\n'));
        co_return kExitError;
    }
    if (json) {
        writeJsonLine(Json{{"ok", result.ok},
                           {"content", toUtf8(result.content)},
                           {"has_image", result.data && result.data->contains("image_base64")}});
    } else if (result.ok) {
        writeOut(result.content + QLatin1Char('\n'));
    } else {
        writeErr(QStringLiteral("工具报告失败：") + result.content + QLatin1Char('\n'));
    }
    // A call that went through but whose tool reported failure also ends with kExitError, with
    // --json as well, so a script can go by the exit code alone.
    co_return result.ok ? kExitOk : kExitError;
}

QCoro::Task<int> saveSecret(std::shared_ptr<TaviRuntime> runtime, QStringList args) {
    // The size is tested first because args.first() needs an element.
    if (args.size() != 1 || !isSecretName(args.first()))
        throw McpUsage(
            QStringLiteral("用法：tavi-cli mcp secret NAME（NAME 只用字母、数字、_ - .；值从标准输入读）"));
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) {
        writeErr(QStringLiteral("读不到标准输入。\n"));
        co_return kExitError;
    }
    // Never from the command line, where it would sit in the shell history and the process list.
    const QString value = QString::fromUtf8(in.readAll());
    // Trimming serves only this test: input of nothing but spaces or line feeds counts as empty,
    // and nothing is written.
    if (value.trimmed().isEmpty()) {
        writeErr(QStringLiteral("标准输入是空的，什么也没存。\n"));
        co_return kExitError;
    }
    co_await runtime->secureStore()->writeSecret(args.first(), value);
    writeOut(QStringLiteral("密钥 ") + args.first() + QStringLiteral(" 已保存。\n"));
    co_return kExitOk;
}

} // namespace

QString mcpUsageLines() {
    return QStringLiteral("  tavi-cli mcp list [--json]\n"
                          "  tavi-cli mcp tools NAME|--url URL|--command CMD ARGS... [--json]\n"
                          "  tavi-cli mcp call NAME|--url URL|--command CMD ARGS... TOOL JSON [--json]\n"
                          "  tavi-cli mcp secret NAME      （从标准输入读）\n");
}

const QString kToolsUsage = QStringLiteral("  tavi-cli tools policy TOOL always|ask|never\n");

QCoro::Task<int> runMcpCommand(std::shared_ptr<TaviRuntime> runtime, QStringList args) {
    // A bare "mcp" means "mcp list".
    const QString action = args.isEmpty() ? QStringLiteral("list") : args.takeFirst();
    try {
        if (action == QLatin1String("list")) {
            const bool json = takeFlag(args, QStringLiteral("--json"));
            if (!args.isEmpty())
                throw McpUsage(QStringLiteral("多余的参数：") + args.join(QLatin1Char(' ')));
            // Each action is awaited inside the try block; returning its task unawaited would let
            // a McpUsage escape the handler below.
            co_return co_await listServers(runtime, json);
        }
        if (action == QLatin1String("tools"))
            co_return co_await listTools(runtime, args);
        if (action == QLatin1String("call"))
            co_return co_await callTool(runtime, args);
        if (action == QLatin1String("secret"))
            co_return co_await saveSecret(runtime, args);
        throw McpUsage(QStringLiteral("不认识的 mcp 命令：") + action);
    } catch (const McpUsage& e) {
        writeErr(e.message() + QStringLiteral("\n用法：\n") + mcpUsageLines() + kToolsUsage);
        co_return kExitUsage;
    }
}

QCoro::Task<int> runToolsCommand(std::shared_ptr<TaviRuntime> runtime, QStringList args) {
    // The order matters: the size test guards first() and at(2), and the policy test makes the
    // dereference of toolPolicyFromKey further down valid.
    if (args.size() != 3 || args.first() != QLatin1String("policy") || !toolPolicyFromKey(args.at(2))) {
        writeErr(QStringLiteral("用法：tavi-cli tools policy TOOL always|ask|never\n"));
        co_return kExitUsage;
    }
    // Surrounding blanks are dropped before the policy is stored; a name made only of blanks is
    // refused as empty.
    const QString tool = args.at(1).trimmed();
    if (tool.isEmpty()) {
        writeErr(QStringLiteral("工具名不能为空。\n"));
        co_return kExitUsage;
    }
    const ToolPolicy policy = *toolPolicyFromKey(args.at(2));
    co_await runtime->settings()->setToolPolicy(tool, policy);
    writeOut(tool + QStringLiteral("：") + toolPolicyLabel(policy) + QStringLiteral("\n"));
    co_return kExitOk;
}

CliCommand mcpCommand() {
    // Verbatim: after --command come the server's own program and arguments ("npx -y …").
    return {
        .name = QStringLiteral("mcp"),
        .usage = mcpUsageLines(),
        .options = {},
        .run = [](CliSession& session, CliArgs args) { return runMcpCommand(session.runtime, args.words()); },
        .verbatim = true};
}

CliCommand toolsCommand() {
    return {.name = QStringLiteral("tools"),
            .usage = kToolsUsage,
            .options = {},
            .run = [](CliSession& session,
                      CliArgs args) { return runToolsCommand(session.runtime, args.words()); },
            .verbatim = true};
}

// ---- the terminal's answer to a call that needs one ----

struct TerminalApproval::Impl {
    // Not owned. The pointer turns null if the prompt is destroyed, which finish() and the pending
    // handler check before using it.
    QPointer<ApprovalPrompt> prompt;
    // Exists only while a question waits for its answer, and is never created on Windows, where
    // ask() reads the answer itself.
    std::unique_ptr<QSocketNotifier> reader;
    // Kept as raw bytes because input arrives one byte at a time and a UTF-8 character may span
    // several; take() decodes the whole line.
    QByteArray line;
    QMetaObject::Connection asked;
    QMetaObject::Connection pending;

    void ask(const ApprovalRequest& request) {
        const QString who = request.server.isEmpty()
                                ? QStringLiteral("内置工具 ") + request.tool
                                : request.server + QStringLiteral(" 的工具 ") + request.tool;
        if (!stdinIsTerminal()) {
            writeErr(QStringLiteral("[工具] ") + who +
                     QStringLiteral(" 需要你同意才能运行，但标准输入不是终端，没法问你，已拒绝。"
                                    "（可以用 tavi-cli tools policy ") +
                     request.call.name + QStringLiteral(" always 让它不问就运行）\n"));
            prompt->answer(ApprovalPrompt::Refuse);
            return;
        }
        writeErr(QStringLiteral("[工具] ") + who + QStringLiteral(" 想运行，参数：\n") +
                 request.argumentsText + QStringLiteral("\n允许一次 [y] / 总是允许 [a] / 拒绝 [n]？"));
        // Drops what was typed for an earlier question that was withdrawn before Enter was
        // pressed.
        line.clear();
#ifdef Q_OS_WIN
        // A console's input cannot be watched by the event loop: the answer is read right here.
        QTextStream in(stdin);
        for (;;) {
            const QString typed = in.readLine();
            // A null string means the end of input and refuses the call; an empty one is just
            // Enter, which take() also treats as a refusal.
            if (typed.isNull()) {
                finish(ApprovalPrompt::Refuse);
                return;
            }
            line = typed.toUtf8();
            if (take())
                return;
        }
#else
        reader = std::make_unique<QSocketNotifier>(TAVI_FILENO(stdin), QSocketNotifier::Read);
        QObject::connect(reader.get(), &QSocketNotifier::activated, reader.get(), [this] { readSome(); });
#endif
    }

    // The line typed so far as an answer; false (asking again) when it is none.
    bool take() {
        const QString answer = QString::fromUtf8(line).trimmed().toLower();
        line.clear();
        if (answer == QLatin1String("y") || answer == QLatin1String("yes"))
            finish(ApprovalPrompt::AllowOnce);
        else if (answer == QLatin1String("a") || answer == QLatin1String("always"))
            finish(ApprovalPrompt::AllowAlways);
        else if (answer == QLatin1String("n") || answer == QLatin1String("no") || answer.isEmpty())
            finish(ApprovalPrompt::Refuse);
        else {
            writeErr(QStringLiteral("请输入 y、a 或 n："));
            return false;
        }
        return true;
    }

#ifndef Q_OS_WIN
    void readSome() {
        char c = 0;
        // A single byte per notification: the read does not wait for more, and nothing after the
        // line feed is consumed, so later input is left for the next question.
        const auto n = ::read(TAVI_FILENO(stdin), &c, 1);
        if (n <= 0) {
            finish(ApprovalPrompt::Refuse); // the terminal closed
            return;
        }
        if (c == '\n')
            take();
        else
            line.append(c);
    }
#endif

    void finish(ApprovalPrompt::Answer answer) {
        // The reader goes first, so that a pendingChanged raised by the answer finds none and
        // prints no stray line break. The question may already be gone, hence the check before
        // answering.
        reader.reset();
        if (prompt && prompt->pending())
            prompt->answer(answer);
    }
};

TerminalApproval::TerminalApproval(ApprovalPrompt* prompt)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->prompt = prompt;
    // The handlers capture the Impl, which stays at one heap address, and not the TerminalApproval
    // itself. The prompt must not be null here.
    Impl* impl = m_impl.get();
    m_impl->asked = QObject::connect(prompt, &ApprovalPrompt::asked, prompt,
                                     [impl](const ApprovalRequest& request) { impl->ask(request); });
    // The question went away on its own (the turn was stopped): stop reading the terminal for it.
    m_impl->pending = QObject::connect(prompt, &ApprovalPrompt::pendingChanged, prompt, [impl] {
        // The question's line has no line feed of its own, so one is written when it is withdrawn
        // unanswered.
        if (impl->prompt && !impl->prompt->pending() && impl->reader) {
            impl->reader.reset();
            writeErr(QStringLiteral("\n"));
        }
    });
}

TerminalApproval::~TerminalApproval() {
    // The handlers hold a raw pointer to the Impl and the prompt may outlive this object, so they
    // are cut before the Impl is freed.
    QObject::disconnect(m_impl->asked);
    QObject::disconnect(m_impl->pending);
}

bool TerminalApproval::stdinIsTerminal() {
    return TAVI_ISATTY(TAVI_FILENO(stdin)) != 0;
}

} // namespace tavi::cli
