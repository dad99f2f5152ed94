/*
 * Runs one chat turn from the command line and streams it to the terminal as text or as JSON
 * events. Arguments and the image are checked first, then the MCP servers start, the message store
 * is pointed at the conversation, and the provider loads it. Signal handlers connected before the
 * send print reply, reasoning and tool calls as they arrive, sharing local state such as the
 * unfinished reasoning line. After the turn, that state and the recorded finish reason decide the
 * closing output and the exit status. The backend and the interrupt watcher are put in the
 * session, so they outlive the command.
 */
#include "app/runtime/runtime_chat_backend.h"
#include "app/runtime/tavi_runtime.h"
#include "cli_command.h"
#include "cli_mcp.h"
#include "cli_output.h"
#include "controllers/providers/chat_provider.h"
#include "image_plugin_loader.h"
#include "interrupt_watcher.h"
#include "services/image/image_intake.h"
#include "services/mcp/mcp_hub.h"

namespace tavi::cli {

namespace {

QCoro::Task<int> chat(CliSession& session, CliArgs args) {
    const bool json = args.isSet(QStringLiteral("json"));
    const std::optional<QString> imagePath = args.value(QStringLiteral("image"));
    const bool fresh = args.isSet(QStringLiteral("new"));
    const std::optional<QString> conversation = args.value(QStringLiteral("conversation"));
    if (fresh && conversation)
        throw UsageException(QStringLiteral("--new 和 --conversation 只能选一个。"));
    // The shell has already split unquoted text, so the words are joined again with single spaces.
    const QString text = args.words().join(QLatin1Char(' '));
    // A message may be empty when an image goes with it.
    if (text.trimmed().isEmpty() && !imagePath)
        throw UsageException(QStringLiteral("要说点什么：tavi-cli chat TEXT..."));

    // Reports in the format the caller chose and returns the status, so a failing path can be a
    // single co_return.
    auto fail = [json](const QString& message) {
        if (json)
            writeJsonLine(Json{{"event", "error"}, {"message", toUtf8(message)}});
        else
            writeErr(message + QLatin1Char('\n'));
        return kExitError;
    };

    // The image is prepared before any MCP server is started, so an unusable file ends the command
    // early.
    QList<ImagePart> images;
    if (imagePath) {
        try {
            images.append(co_await ImageIntake(loadImagePreparer()).prepare(*imagePath));
        } catch (const TaviException& e) {
            co_return fail(e.message());
        }
    }

    // The servers of mcp.json get their time to start, so their tools are there for the first turn.
    session.runtime->startMcp();
    if (session.runtime->mcp()) {
        // The wait is bounded by kConnectTimeout; a server that failed is only reported on stderr,
        // and the chat goes on without it.
        co_await session.runtime->mcp()->settled(McpHub::kConnectTimeout);
        for (const McpHub::Server& s : session.runtime->mcp()->servers()) {
            if (s.state == McpHub::State::failed)
                writeErr(QStringLiteral("[MCP] ") + s.config.name + QStringLiteral(" 没连上：") + s.error +
                         QLatin1Char('\n'));
        }
    }

    // Must come before the load below, which should see the chosen conversation. An unknown id
    // throws TaviException, which is not caught here and leaves the command.
    openConversation(session.runtime->localStores(), fresh, conversation);
    session.chatBackend = makeRuntimeChatBackend(session.runtime);
    ChatProvider chat(session.chatBackend, session.runtime->messageStore());
    // A call that needs the user's yes is asked on the terminal, or refused when there is none.
    TerminalApproval approval(chat.approval());
    co_await chat.load();
    if (chat.hasError())
        co_return fail(chat.errorText());

    // Plain output: the reply on stdout; reasoning and tool calls on stderr, a readable line each.
    QString reasoningLine;
    bool replyStarted = false;
    bool replyEndsWithNewline = true;
    // Writes out a reasoning line that has not met its newline yet. It runs before reply text,
    // before a tool line and after the turn, so that the tail of the reasoning is neither lost nor
    // printed late.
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
        // Remembered from the latest piece so that the end of the turn knows whether the shell
        // prompt would land on the reply's last line.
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
        // Pieces may break anywhere, so only complete lines are printed. With "a\nb\nc" collected,
        // "a" and "b" are written and "c" waits for more text or a flush. Blank lines are dropped.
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
        // A trace without a result counts as failed and has empty content.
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
        // The plain line shortens the content with oneLine, whereas the JSON event above carries
        // it in full.
        writeErr(QStringLiteral("[工具] ") + trace.call.name +
                 (ok ? QStringLiteral(" 完成") : QStringLiteral(" 失败")) + took + QStringLiteral("：") +
                 oneLine(content) + QLatin1Char('\n'));
    });
    FinishReason finishReason = FinishReason::Stop;
    // Kept for after the send, where it picks the closing note and the exit status.
    QObject::connect(&chat, &ChatProvider::turnEnded, [&](FinishReason reason) { finishReason = reason; });

    // Ctrl-C, SIGTERM and SIGHUP are the stop button: the turn ends at once, what was typed and streamed so
    // far is kept. The watcher stays until the browser is closed (see CliApp::run), so a second signal cannot
    // cut that short.
    std::optional<int> interrupted;
    session.interrupts = std::make_unique<InterruptWatcher>();
    // With chat as the context object, Qt drops this connection when chat is destroyed. That
    // matters because the watcher lives on in the session, and the handler refers to locals of
    // this coroutine.
    QObject::connect(session.interrupts.get(), &InterruptWatcher::interrupted, &chat, [&](int signal) {
        // The first signal fixes the exit status: Ctrl-C followed by SIGTERM still gives 130.
        // Later ones only ask for the stop again.
        if (!interrupted)
            interrupted = signal;
        chat.stop();
    });
    // A signal that came while the key was read, before the turn started, stops it as soon as it starts.
    QObject::connect(&chat, &ChatProvider::busyChanged, session.interrupts.get(), [&] {
        if (interrupted && chat.busy())
            chat.stop();
    });

    // The handlers above must be connected by now, since they receive the output while this is
    // awaited.
    co_await chat.send(text, images);

    if (!json) {
        flushReasoning();
        // Adds the newline only if reply text was printed and did not end with one, so "ok" gets
        // one, "ok\n" does not, and an empty reply prints nothing.
        if (replyStarted && !replyEndsWithNewline)
            writeOut(QStringLiteral("\n"));
    }
    // Tested before hasError, so a stopped turn reports the signal's status even if the provider
    // also holds an error.
    if (interrupted) {
        if (json)
            writeJsonLine(
                Json{{"event", "done"}, {"finish_reason", toUtf8(finish::name(FinishReason::Stopped))}});
        else
            writeErr(QStringLiteral("（已停止）\n"));
        co_return InterruptWatcher::exitStatusFor(*interrupted);
    }
    if (chat.hasError())
        co_return fail(chat.errorText());
    if (json) {
        // JSON readers get the finish reason here; the notes in the branches below are the
        // plain-text counterpart. Running into the length or turn limit still exits with kExitOk.
        writeJsonLine(Json{{"event", "done"}, {"finish_reason", toUtf8(finish::name(finishReason))}});
    } else if (finishReason == FinishReason::Length) {
        writeErr(QStringLiteral("（回复太长，被截断了）\n"));
    } else if (finishReason == FinishReason::MaxTurns) {
        writeErr(QStringLiteral("（工具调用轮数到上限了）\n"));
    } else if (finishReason == FinishReason::Incomplete) {
        writeErr(QStringLiteral("（回答没有收完整：模型服务在回答结束前断开了）\n"));
    }
    // A reply cut off by the service is kept, but the command did not get a whole answer.
    co_return finishReason == FinishReason::Incomplete ? kExitError : kExitOk;
}

} // namespace

// Declares the command with `run` because it needs the whole runtime. Options with a value name
// (FILE, ID) take a value; the others are plain switches, and CliArgs relies on that difference.
CliCommand chatCommand() {
    return {.name = QStringLiteral("chat"),
            .usage = QStringLiteral(
                "  tavi-cli chat [--new | --conversation ID] [--image FILE] [--json] TEXT...\n"),
            .options = {QCommandLineOption(QStringLiteral("json")),
                        QCommandLineOption(QStringLiteral("image"), {}, QStringLiteral("FILE")),
                        QCommandLineOption(QStringLiteral("new")),
                        QCommandLineOption(QStringLiteral("conversation"), {}, QStringLiteral("ID"))},
            .run = &chat};
}

} // namespace tavi::cli
