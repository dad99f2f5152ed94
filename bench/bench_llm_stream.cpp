// How much the model client costs over the bare network read: a 20 MB event stream of typical text deltas
// served over loopback, read once raw through QNetworkAccessManager and once through
// OpenAiCompatClient::stream() (line splitting, UTF-8 check, JSON parsing, chunk delivery through the
// coroutine). Prints both rates and their ratio.

#include "core/llm/openai_compat_client.h"

#include "support/run_task.h"
#include "support/test_http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotask.h>

#include <cstdio>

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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QByteArray body = makeBody();
    TestHttpServer server;
    server.route(QStringLiteral("/v1/chat/completions"), bodyResponse(body));

    const double mb = double(body.size()) / 1e6;
    std::printf("body: %.1f MB of SSE text deltas (%lld bytes per event)\n", mb, qint64(eventFor(0).size()));

    double rawBest = 1e9;
    double clientBest = 1e9;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        const qint64 got = tavi::test::runTask(readRaw(server.url(QStringLiteral("/v1/chat/completions"))));
        const double raw = t.nsecsElapsed() / 1e9;
        if (got != body.size())
            std::printf("raw read got %lld of %lld bytes\n", got, qint64(body.size()));
        t.restart();
        const StreamCount c =
            tavi::test::runTask(readThroughClient(server.url(QStringLiteral("/v1")).toString()));
        const double streamed = t.nsecsElapsed() / 1e9;
        std::printf(
            "round %d: raw %.3f s (%.0f MB/s)   stream() %.3f s (%.0f MB/s, %lld chunks)   ratio %.1fx\n",
            round + 1, raw, mb / raw, streamed, mb / streamed, c.chunks, streamed / raw);
        rawBest = std::min(rawBest, raw);
        clientBest = std::min(clientBest, streamed);
    }
    std::printf("best: raw %.0f MB/s, stream() %.0f MB/s, ratio %.1fx\n", mb / rawBest, mb / clientBest,
                clientBest / rawBest);
    return 0;
}
