// Streams a long Markdown reply through the chat controller and its items model, delta by delta, and reports
// the total and the worst single delta. A view is simulated by reading the changed row's text on every
// dataChanged, as a bound QML delegate would.

#include "controllers/providers/chat_provider.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <numeric>

using namespace tavi;

namespace {

// Cycles through ten kinds of line by i % 10, so the output is a run of identical ten-line groups:
// 3000 lines make 300. Kinds 4, 5 and 6 open, fill and close one code fence, so a count that is a
// multiple of ten leaves no fence open at the end.
QString markdownReply(int lines) {
    QString out;
    for (int i = 0; i < lines; ++i) {
        switch (i % 10) {
        case 0:
            out += QStringLiteral("## 第 %1 节：一些稍长一点的标题文字\n").arg(i / 10);
            break;
        case 1:
            out += QStringLiteral("这是一段**加粗**和*斜体*混排的文字，带 `inline code` "
                                  "和[链接](https://example.com/%1)。\n")
                       .arg(i);
            break;
        case 2:
        case 3:
            out += QStringLiteral(
                       "- 列表项 %1：说明文字，稍微长一点点，好让行宽接近真实回复的样子，再补几个字\n")
                       .arg(i);
            break;
        case 4:
            out += QStringLiteral("```cpp\n");
            break;
        case 5:
            out += QStringLiteral("int value%1 = compute(%1) * 2 + offset; // 注释：算一下\n").arg(i);
            break;
        case 6:
            out += QStringLiteral("```\n");
            break;
        case 7:
            out += QStringLiteral("| 列一 | 列二 | 列三 | 列四 | 列五 |\n");
            break;
        case 8:
            out += QStringLiteral("> 引用：%1 号引用的话，里面也有 **强调**，还有别的。\n").arg(i);
            break;
        default:
            out += QStringLiteral("普通的一行中文，结尾有标点符号，再多写几个字凑够长度吧。\n");
        }
    }
    return out;
}

// Shared by main() and the running generator, which both hold the same pointer. The clock has to
// be running before the first delta is yielded, because yieldedAt and the stored durations are
// readings of it.
struct Timing {
    QList<qint64> perDeltaNs;
    QElapsedTimer clock;
    qint64 yieldedAt = 0;
};

class BenchSession : public ChatSession {
public:
    BenchSession(QList<QString> deltas, std::shared_ptr<Timing> timing)
        : m_deltas(std::move(deltas))
        , m_timing(std::move(timing)) {}
    void installBrowserTools() override {}
    void dispose() override {}
    // Ignores the history it is given. The deltas and the timing pointer are passed by value into
    // the coroutine frame, so the generator reads nothing through this session while it runs.
    ChatRun run(QList<ChatMessage>, ChatMessage user) override {
        return {_events(m_deltas, user, m_timing), [] {}};
    }

private:
    // The time from handing an event over to being asked for the next one is what the consumer spent on it.
    static QCoro::AsyncGenerator<AgentEvent> _events(QList<QString> deltas, ChatMessage user,
                                                     std::shared_ptr<Timing> timing) {
        // Grows with the deltas so that the closing RunComplete carries exactly the text that was
        // streamed.
        QString full;
        // An index loop: GCC 12 mishandles a range-for whose frame is destroyed at a co_yield inside it.
        for (qsizetype i = 0; i < deltas.size(); ++i) {
            const QString d = deltas.at(i);
            full += d;
            timing->yieldedAt = timing->clock.nsecsElapsed();
            AgentEvent event = TextDelta{d};
            co_yield event;
            // Reached only once the consumer asks for the next event, so a delta after which it
            // stopped asking would leave no entry. Building the event is inside the measured span
            // too, but the final RunComplete is not timed.
            timing->perDeltaNs.append(timing->clock.nsecsElapsed() - timing->yieldedAt);
        }
        RunComplete done;
        done.messages = {user, ChatMessage::assistant(full)};
        done.finishReason = tavi::FinishReason::Stop;
        AgentEvent last = std::move(done);
        co_yield last;
    }
    QList<QString> m_deltas;
    std::shared_ptr<Timing> m_timing;
};

// Hands out the one session it was built with on every newSession() call, whatever the argument,
// so each run replays the same deltas into the same Timing.
class BenchBackend : public ChatBackend {
public:
    explicit BenchBackend(std::shared_ptr<ChatSession> session)
        : m_session(std::move(session)) {}
    QCoro::Task<std::optional<QString>> loadApiKey() override {
        co_return std::optional<QString>(QString::fromLatin1("k"));
    }
    QCoro::Task<bool> prepareBrowser() override { co_return false; }
    std::shared_ptr<ChatSession> newSession(QString) override { return m_session; }

private:
    std::shared_ptr<ChatSession> m_session;
};

// Keeps nothing: a store that does not cost anything, so only the streaming path is measured.
class NullStore : public MessageStore {
public:
    void append(const QList<ChatMessage>&) override {}
    // Always empty, so no stored messages add rows or cost to the run.
    QList<ChatMessage> recent() override { return {}; }
    void remove(const QString&) override {}
    void clear() override {}
    void removeAfter(const QString&) override {}
    void replaceFrom(const QString&, const QList<ChatMessage>&) override {}
};

double ms(qint64 ns) {
    return double(ns) / 1e6;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QString reply = markdownReply(3000);
    const int pieces = 20000;
    QList<QString> deltas;
    // Integer division, with the remainder going to the last piece: 100,007 characters would give
    // a step of 5, and the last piece would start at 99,995 and take 12. The reply must have at
    // least 20,000 characters, or the step would be 0 and the last piece would hold everything.
    const qsizetype step = reply.size() / pieces;
    for (int i = 0; i < pieces; ++i) {
        const qsizetype from = i * step;
        deltas.append(i == pieces - 1 ? reply.mid(from) : reply.mid(from, step));
    }

    auto timing = std::make_shared<Timing>();
    auto session = std::make_shared<BenchSession>(deltas, timing);
    ChatProvider chat(std::make_shared<BenchBackend>(session), std::make_shared<NullStore>());
    tavi::test::runTask(chat.load());

    // Sums the whole row text at each signal, not just the new part: three pieces of 5 characters
    // with a signal each count 5 + 10 + 15 = 30.
    qint64 readChars = 0;
    QObject::connect(chat.itemsModel(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex&, const QList<int>& roles) {
                         if (roles.contains(ChatItemsModel::TextRole))
                             readChars += from.data(ChatItemsModel::TextRole).toString().size();
                     });
    // Connected after load() has finished, so its signals are left out, while those raised as the
    // run starts and ends are counted.
    int notifications = 0;
    // Property signals a page would re-evaluate bindings for; a streamed piece should move none.
    for (auto signal :
         {&ChatProvider::busyChanged, &ChatProvider::errorChanged, &ChatProvider::canRetryChanged,
          &ChatProvider::isEmptyChanged, &ChatProvider::loadingChanged})
        QObject::connect(&chat, signal, [&] { ++notifications; });

    timing->clock.start();
    QElapsedTimer total;
    total.start();
    tavi::test::runTask(chat.send(QStringLiteral("写一篇很长的文档")), std::chrono::minutes(10));
    const qint64 totalNs = total.nsecsElapsed();

    const auto& d = timing->perDeltaNs;
    const auto worst = std::max_element(d.begin(), d.end());
    // The qint64 seed makes the sum 64-bit; an int would overflow at about 2.1 s of nanoseconds.
    // The range from + count must stay within the recorded deltas.
    auto meanOf = [&](qsizetype from, qsizetype count) {
        return ms(std::accumulate(d.begin() + from, d.begin() + from + count, qint64(0))) / double(count);
    };
    // A copy, because d must stay in arrival order for the index of the worst delta and for the
    // first and last means.
    QList<qint64> sorted = d;
    std::sort(sorted.begin(), sorted.end());

    std::printf("reply: %lld characters, %d lines, %lld deltas\n", static_cast<long long>(reply.size()), 3000,
                static_cast<long long>(d.size()));
    std::printf("total through ChatProvider + model: %.1f ms (%d change notifications)\n", ms(totalNs),
                notifications);
    // With 20,000 entries the median is read at index 10,000 and p99 at 19,800. The delta number
    // counts from 0, and the earliest one is named if several tie for worst.
    std::printf("per delta: median %.4f ms, p99 %.4f ms, worst %.3f ms (delta #%lld)\n",
                ms(sorted.at(sorted.size() / 2)), ms(sorted.at(sorted.size() * 99 / 100)), ms(*worst),
                static_cast<long long>(worst - d.begin()));
    // Similar means say the cost of a delta does not depend on how much text is already there; a
    // higher second one says it grows with the reply.
    std::printf("mean per delta, first 2000: %.4f ms, last 2000: %.4f ms\n", meanOf(0, 2000),
                meanOf(d.size() - 2000, 2000));
    std::printf("text read by the simulated view: %lld characters in total\n",
                static_cast<long long>(readChars));
    // get_if gives null when the last row is of another kind, so that case fails as well as a lost
    // or reordered piece. The figures are already printed by then; the exit code marks them as not
    // valid.
    const auto* last = std::get_if<AssistantItem>(&chat.itemsModel()->items().last());
    if (!last || last->text != reply) {
        std::printf("ERROR: the reply row does not hold the streamed text\n");
        return 1;
    }
    return 0;
}
