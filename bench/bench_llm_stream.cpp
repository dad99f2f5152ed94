// How much the model client costs over the bare network read: a 20 MB event stream of typical text deltas
// served over loopback, read once raw through QNetworkAccessManager and once through
// OpenAiCompatClient::stream() (line splitting, UTF-8 check, JSON parsing, chunk delivery through the
// coroutine). The server runs on a thread of its own, so the CPU time compared is the client's alone: the
// process's CPU time minus the server thread's (Qt's HTTP thread counts, as it is part of reading).
// Prints wall time, client CPU and their ratios; then the reader alone (SseChunkParser, fed the body in
// 64 KiB pieces) with the lean event reader and with every event read as a whole JSON tree.

#include "core/llm/openai_compat_client.h"
#include "core/llm/sse_chunk_parser.h"

#include "support/run_task.h"
#include "support/test_http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotask.h>

#include <cstdio>
#include <ctime>
#include <functional>

#include <pthread.h>

using namespace tavi;
using namespace tavi::test;

namespace {

constexpr qint64 kBodyBytes = 20 * 1000 * 1000;

// A realistic delta: provider envelope, a few words of mixed Chinese and English text.
QByteArray eventFor(int i) {
    static const char* words[] = {"好的，", "我来", "看看",       " the weather ", "今天",
                                  "挺不错", "。",   " let's go ", "\\n",           "其实"};
    return QByteArray(
               "data: "
               "{\"id\":\"chatcmpl-Dx0Xq5Xx9rHB2ehcHZCRDsnuymUXc\",\"object\":\"chat.completion.chunk\","
               "\"created\":1782955818,\"model\":\"gpt-4o-mini-2024-07-18\",\"system_fingerprint\":"
               "\"fp_d0469e1700\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"") +
           words[i % 10] + "\"},\"logprobs\":null,\"finish_reason\":null}],\"usage\":null}\n\n";
}

QByteArray makeBody() {
    QByteArray body;
    body.reserve(kBodyBytes + 1024);
    for (int i = 0; body.size() < kBodyBytes; ++i)
        body += eventFor(i);
    body += "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
    return body;
}

Response bodyResponse(const QByteArray& body) {
    // Written in 64 KiB pieces, chunked, as a streaming service sends it.
    return Response(200)
        .contentType("text/event-stream")
        .chunked()
        .generate(body.size(),
                  [body](qint64 off, qint64 max) { return body.mid(qsizetype(off), qsizetype(max)); });
}

QCoro::Task<qint64> readRaw(QUrl url) {
    QNetworkAccessManager http;
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json; charset=utf-8");
    request.setRawHeader("Accept", "text/event-stream");
    std::unique_ptr<QNetworkReply> reply(http.post(request, QByteArray("{}")));
    qint64 total = 0;
    for (;;) {
        const QByteArray data = reply->read(256 * 1024);
        if (!data.isEmpty()) {
            total += data.size();
            continue;
        }
        if (reply->isFinished())
            break;
        co_await qCoro(reply.get()).waitForReadyRead(std::chrono::milliseconds(-1));
    }
    co_return total;
}

struct StreamCount {
    qint64 chunks = 0;
    qint64 textUnits = 0;
};

QCoro::Task<StreamCount> readThroughClient(QString baseUrl) {
    OpenAiCompatClient client(QStringLiteral("k"), baseUrl, QStringLiteral("m"), 0.7);
    StreamCount count;
    QCoro::AsyncGenerator<LlmChunk> stream = client.stream({ChatMessage::user(QStringLiteral("hi"))}, {});
    for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
        ++count.chunks;
        if (const auto* t = std::get_if<TextChunk>(&*it))
            count.textUnits += t->text.size();
    }
    co_return count;
}

double cpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Wall time and client CPU time of one run.
struct Cost {
    double wall = 0;
    double cpu = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QByteArray body = makeBody();

    QThread serverThread;
    serverThread.start();
    QObject inServerThread;
    inServerThread.moveToThread(&serverThread);
    TestHttpServer* server = nullptr;
    clockid_t serverClock{};
    QUrl rawUrl;
    QString baseUrl;
    QMetaObject::invokeMethod(
        &inServerThread,
        [&] {
            server = new TestHttpServer;
            server->route(QStringLiteral("/v1/chat/completions"), bodyResponse(body));
            rawUrl = server->url(QStringLiteral("/v1/chat/completions"));
            baseUrl = server->url(QStringLiteral("/v1")).toString();
            pthread_getcpuclockid(pthread_self(), &serverClock);
        },
        Qt::BlockingQueuedConnection);

    auto measure = [&](const std::function<void()>& work) {
        const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuSeconds(serverClock);
        QElapsedTimer t;
        t.start();
        work();
        Cost c;
        c.wall = double(t.nsecsElapsed()) / 1e9;
        c.cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuSeconds(serverClock) - cpu0;
        return c;
    };

    const double mb = double(body.size()) / 1e6;
    std::printf("body: %.1f MB of SSE text deltas (%lld bytes per event)\n", mb, qint64(eventFor(0).size()));

    Cost rawBest{1e9, 1e9};
    Cost clientBest{1e9, 1e9};
    for (int round = 0; round < 5; ++round) {
        qint64 got = 0;
        const Cost raw = measure([&] { got = tavi::test::runTask(readRaw(rawUrl)); });
        if (got != body.size())
            std::printf("raw read got %lld of %lld bytes\n", got, qint64(body.size()));
        StreamCount c;
        const Cost streamed = measure([&] { c = tavi::test::runTask(readThroughClient(baseUrl)); });
        std::printf(
            "round %d: raw %.3f s wall, %.3f s cpu   stream() %.3f s wall, %.3f s cpu (%lld chunks)   "
            "cpu ratio %.2fx\n",
            round + 1, raw.wall, raw.cpu, streamed.wall, streamed.cpu, c.chunks, streamed.cpu / raw.cpu);
        rawBest = {std::min(rawBest.wall, raw.wall), std::min(rawBest.cpu, raw.cpu)};
        clientBest = {std::min(clientBest.wall, streamed.wall), std::min(clientBest.cpu, streamed.cpu)};
    }
    std::printf("best: raw %.0f MB/s (cpu %.3f s), stream() %.0f MB/s (cpu %.3f s); wall ratio %.2fx, "
                "cpu ratio %.2fx\n",
                mb / rawBest.wall, rawBest.cpu, mb / clientBest.wall, clientBest.cpu,
                clientBest.wall / rawBest.wall, clientBest.cpu / rawBest.cpu);

    // The reader alone, without the network or the coroutine: what reading every event as a tree would cost.
    for (const auto parsing : {SseChunkParser::Parsing::lean, SseChunkParser::Parsing::tree}) {
        double best = 1e9;
        for (int round = 0; round < 5; ++round) {
            const double cpu0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            SseChunkParser parser(parsing);
            std::vector<LlmChunk> out;
            qint64 chunks = 0;
            for (qsizetype at = 0; at < body.size(); at += 64 * 1024) {
                parser.feed(QByteArrayView(body).sliced(at, std::min<qsizetype>(64 * 1024, body.size() - at)),
                            out);
                chunks += qint64(out.size());
                out.clear();
            }
            parser.finish(out);
            best = std::min(best, cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0);
            if (chunks == 0)
                std::printf("the reader found no chunks\n");
        }
        std::printf("reader alone (%s): %.0f MB/s (cpu %.3f s), %.2fx the raw read's cpu\n",
                    parsing == SseChunkParser::Parsing::lean ? "lean" : "tree", mb / best, best,
                    best / rawBest.cpu);
    }

    QMetaObject::invokeMethod(
        &inServerThread, [&] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return 0;
}
