#include "cli_conversations.h"

#include "cli_app.h"
#include "cli_output.h"
#include "controllers/providers/conversations_provider.h"
#include "core/util/error_text.h"
#include "core/util/exceptions.h"
#include "services/conversation_store.h"
#include "services/tavi_runtime.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

namespace tavi::cli {

namespace {

struct Usage {
    QString text;
};

int usageError(const Usage& u) {
    writeErr(u.text + QLatin1Char('\n') + CliApp::usage());
    return kExitUsage;
}

bool takeFlag(QStringList& args, const QString& flag) {
    return args.removeAll(flag) > 0;
}

std::optional<QString> takeOption(QStringList& args, const QStringList& names) {
    for (const QString& name : names) {
        const qsizetype at = args.indexOf(name);
        if (at < 0)
            continue;
        if (at + 1 >= args.size())
            throw Usage{name + QStringLiteral(" 后面要跟一个值。")};
        const QString value = args.at(at + 1);
        args.remove(at, 2);
        return value;
    }
    return std::nullopt;
}

void refuseUnknownOptions(const QStringList& args) {
    for (const QString& a : args) {
        if (a.startsWith(QLatin1String("--")))
            throw Usage{QStringLiteral("不认识的选项：") + a};
    }
}

QString localTime(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// The snippet with its marks set off by 【】.
QString marked(const SearchHit& hit) {
    QString out;
    int at = 0;
    for (const auto& [start, length] : hit.marks) {
        out += hit.snippet.mid(at, start - at) + QStringLiteral("【") + hit.snippet.mid(start, length) +
               QStringLiteral("】");
        at = start + length;
    }
    return out + hit.snippet.mid(at);
}

int failWith(const std::exception& e) {
    writeErr(errorText(e) + QLatin1Char('\n'));
    return kExitError;
}

std::unique_ptr<ConversationsProvider> providerOf(TaviRuntime& runtime) {
    return std::make_unique<ConversationsProvider>(
        runtime.messageStore(), std::make_shared<SqliteConversationStore>(runtime.database), nullptr);
}

} // namespace

int listConversations(TaviRuntime& runtime, QStringList args) {
    try {
        const bool json = takeFlag(args, QStringLiteral("--json"));
        refuseUnknownOptions(args);
        if (!args.isEmpty())
            throw Usage{QStringLiteral("多余的参数：") + args.join(QLatin1Char(' '))};
        const QList<Conversation> list = SqliteConversationStore(runtime.database).list();
        for (const Conversation& c : list) {
            if (json) {
                writeJsonLine(Json{{"id", toUtf8(c.id)},
                                   {"title", toUtf8(c.displayTitle())},
                                   {"created_at", c.createdAt},
                                   {"updated_at", c.updatedAt},
                                   {"pinned", c.pinned}});
                continue;
            }
            writeOut(c.id + QStringLiteral("  ") + localTime(c.updatedAt) + QStringLiteral("  ") +
                     (c.pinned ? QStringLiteral("［置顶］") : QString()) + c.displayTitle() +
                     QLatin1Char('\n'));
        }
        if (list.isEmpty() && !json)
            writeErr(QStringLiteral("还没有对话。\n"));
        return kExitOk;
    } catch (const Usage& u) {
        return usageError(u);
    } catch (const std::exception& e) {
        return failWith(e);
    }
}

int searchConversations(TaviRuntime& runtime, QStringList args) {
    try {
        const bool json = takeFlag(args, QStringLiteral("--json"));
        refuseUnknownOptions(args);
        const QString query = args.join(QLatin1Char(' '));
        if (SqliteConversationStore::words(query).isEmpty())
            throw Usage{QStringLiteral("要搜什么：tavi-cli search WORDS...")};
        const QList<SearchHit> hits = SqliteConversationStore(runtime.database).search(query);
        for (const SearchHit& h : hits) {
            if (json) {
                Json marks = Json::array();
                for (const auto& [start, length] : h.marks)
                    marks.push_back(Json::array({start, length}));
                writeJsonLine(Json{{"conversation_id", toUtf8(h.conversationId)},
                                   {"conversation_title", toUtf8(h.conversationTitle)},
                                   {"message_id", toUtf8(h.messageId)},
                                   {"role", toUtf8(h.role)},
                                   {"created_at", h.createdAt},
                                   {"snippet", toUtf8(h.snippet)},
                                   {"marks", std::move(marks)}});
                continue;
            }
            writeOut(QStringLiteral("[") + localTime(h.createdAt) + QStringLiteral("] ") +
                     h.conversationTitle + QStringLiteral("（") + h.conversationId +
                     QStringLiteral("）\n  ") +
                     (h.role == QLatin1String("user") ? QStringLiteral("你") : QStringLiteral("Tavi")) +
                     QStringLiteral("：") + marked(h) + QLatin1Char('\n'));
        }
        if (hits.isEmpty() && !json)
            writeErr(QStringLiteral("没找到。\n"));
        return kExitOk;
    } catch (const Usage& u) {
        return usageError(u);
    } catch (const std::exception& e) {
        return failWith(e);
    }
}

int exportConversation(TaviRuntime& runtime, QStringList args) {
    try {
        const std::optional<QString> format = takeOption(args, {QStringLiteral("--format")});
        const std::optional<QString> file =
            takeOption(args, {QStringLiteral("-o"), QStringLiteral("--output")});
        refuseUnknownOptions(args);
        if (args.size() != 1)
            throw Usage{QStringLiteral("要导出哪个对话：tavi-cli export ID --format md|json [-o FILE]")};
        if (format && *format != QLatin1String("md") && *format != QLatin1String("json"))
            throw Usage{QStringLiteral("--format 只能是 md 或 json。")};
        const auto conversations = providerOf(runtime);
        QString text = conversations->exportText(args.first(), format == QStringLiteral("json")
                                                                   ? ConversationsProvider::Format::Json
                                                                   : ConversationsProvider::Format::Markdown);
        if (!text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        if (!file) {
            // Written as it is: an export must read back byte for byte, so no escaping for the terminal.
            flushOutput();
            QFile out;
            if (!out.open(stdout, QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0 || !out.flush())
                throw TaviException(QStringLiteral("写不进标准输出。"));
            return kExitOk;
        }
        QSaveFile out(*file);
        if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0 || !out.commit())
            throw TaviException(QStringLiteral("写不进 ") + *file + QStringLiteral("：") + out.errorString());
        writeErr(QStringLiteral("已导出到 ") + *file + QLatin1Char('\n'));
        return kExitOk;
    } catch (const Usage& u) {
        return usageError(u);
    } catch (const std::exception& e) {
        return failWith(e);
    }
}

int importConversation(TaviRuntime& runtime, QStringList args) {
    try {
        refuseUnknownOptions(args);
        if (args.size() != 1)
            throw Usage{QStringLiteral("要导入哪个文件：tavi-cli import FILE")};
        QFile in(args.first());
        if (!in.open(QIODevice::ReadOnly))
            throw TaviException(QStringLiteral("打不开 ") + args.first() + QStringLiteral("：") +
                                in.errorString());
        const auto conversations = providerOf(runtime);
        const QString id = conversations->importText(in.readAll());
        const std::optional<Conversation> c = SqliteConversationStore(runtime.database).find(id);
        writeOut(QStringLiteral("已导入：") + id + QStringLiteral("  ") +
                 (c ? c->displayTitle() : QString()) + QLatin1Char('\n'));
        return kExitOk;
    } catch (const Usage& u) {
        return usageError(u);
    } catch (const std::exception& e) {
        return failWith(e);
    }
}

void openConversation(TaviRuntime& runtime, bool fresh, const std::optional<QString>& id) {
    if (fresh) {
        runtime.messageStore()->startNew();
        return;
    }
    if (!id)
        return;
    if (!SqliteConversationStore(runtime.database).find(*id))
        throw TaviException(QStringLiteral("没有这个对话：") + *id);
    runtime.messageStore()->open(*id);
}

} // namespace tavi::cli
