// Cost of keeping a streamed reply's Markdown blocks up to date, per appended piece, early in the reply
// (around 1,000 characters) and late (around 100,000), for the incremental parser fed by append() and by
// setSource() with the whole text so far (what the chat view does), beside one full parse of the text.
// A 100,000-character reply arrives in 20,000 pieces.
//
// Then inputs shaped to make a parser slow (lone carriage returns, unclosed emphasis and brackets, huge
// addresses, a list of a thousand items, one line of 50,000 characters), each parsed in full and streamed
// in pieces of five characters, with its inline runs: time against a budget that grows linearly with the
// input (50 ms per 100,000 characters, at least 20 ms), marked "over" when it is exceeded.

#include "core/markdown/incremental_parser.h"
#include "core/markdown/markdown_inline.h"
#include "core/markdown/markdown_parser.h"

#include "bench_timing.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tavi::markdown;
using tavi::bench::medianMicros;

namespace {

QString markdownReply(qsizetype length) {
    QString out;
    for (int i = 0; out.size() < length; ++i) {
        switch (i % 12) {
        case 0:
            out += QStringLiteral("## 第 %1 节：一些稍长一点的标题文字\n\n").arg(i / 12);
            break;
        case 1:
            out += QStringLiteral("这是一段**加粗**和*斜体*混排的文字，带 `inline code` "
                                  "和[链接](https://example.com/%1)。\n")
                       .arg(i);
            break;
        case 2:
            out += QStringLiteral("段落的第二行，还有一个地址 https://example.org/p/%1 在这里。\n\n").arg(i);
            break;
        case 3:
        case 4:
            out += QStringLiteral("- 列表项 %1：说明文字，稍微长一点点，好让行宽接近真实回复的样子\n").arg(i);
            break;
        case 5:
            out += QStringLiteral("  接着上一项再写一行\n\n```cpp\n");
            break;
        case 6:
            out += QStringLiteral("int value%1 = compute(%1) * 2 + offset; // 注释：算一下\n").arg(i);
            break;
        case 7:
            out += QStringLiteral("return value%1;\n```\n\n").arg(i);
            break;
        case 8:
            out += QStringLiteral("1. 第一步\n2. 第二步 %1\n\n").arg(i);
            break;
        case 9:
            out += QStringLiteral("> 引用：%1 号引用的话，里面也有 **强调**，还有别的。\n\n").arg(i);
            break;
        case 10:
            out += QStringLiteral("---\n\n");
            break;
        default:
            out += QStringLiteral("普通的一行中文，结尾有标点符号，再多写几个字凑够长度吧。\n\n");
        }
    }
    out.truncate(length);
    return out;
}

struct Window {
    qsizetype from;
    qsizetype to;
    std::vector<double> micros;
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Streams `reply` in `pieces` pieces through `feed` (given the parser, the text so far and the new piece)
// and collects the time of each call whose text length falls into a window.
template <typename Feed>
void stream(const QString& reply, int pieces, std::vector<Window>& windows, Feed feed) {
    IncrementalParser parser;
    const qsizetype step = reply.size() / pieces;
    QString previous; // freed after the next call, outside the timing (see bench_markdown_document)
    for (int i = 0; i < pieces; ++i) {
        const qsizetype from = i * step;
        const qsizetype to = i == pieces - 1 ? reply.size() : from + step;
        const QString sofar = reply.first(to);
        QElapsedTimer t;
        t.start();
        feed(parser, sofar, QStringView(reply).sliced(from, to - from));
        const double us = double(t.nsecsElapsed()) / 1000.0;
        previous = sofar;
        for (Window& w : windows) {
            if (to > w.from && to <= w.to)
                w.micros.push_back(us);
        }
    }
    if (parser.blocks() != parse(reply))
        std::fprintf(stderr, "incremental blocks differ from a full parse\n");
}

void report(const char* name, const std::vector<Window>& windows) {
    const double early = percentile(windows[0].micros, 0.5);
    const double late = percentile(windows[1].micros, 0.5);
    std::printf("%-26s per piece  ~1k: p50 %6.2f us  p99 %6.2f us | ~100k: p50 %6.2f us  p99 %6.2f us | "
                "ratio p50 %.2fx\n",
                name, early, percentile(windows[0].micros, 0.99), late, percentile(windows[1].micros, 0.99),
                late / early);
}

} // namespace

int main() {
    const int pieces = 20000;
    const QString reply = markdownReply(100000);
    const auto windows = [] { return std::vector<Window>{{500, 1500, {}}, {99000, 100000, {}}}; };

    // Warm up the patterns and the allocator once.
    parse(reply);

    std::vector<Window> viaAppend = windows();
    stream(reply, pieces, viaAppend,
           [](IncrementalParser& p, const QString&, QStringView piece) { p.append(piece); });
    report("append(piece)", viaAppend);

    std::vector<Window> viaSource = windows();
    stream(reply, pieces, viaSource,
           [](IncrementalParser& p, const QString& sofar, QStringView) { p.setSource(sofar); });
    report("setSource(text so far)", viaSource);

    const double full1k = medianMicros(50, [&] { parse(reply.first(1000)); });
    const double full100k = medianMicros(15, [&] { parse(reply); });
    std::printf("%-26s            ~1k: %8.2f us             | ~100k: %9.2f us            | ratio %.0fx\n",
                "full parse (per piece)", full1k, full100k, full100k / full1k);
    std::printf("blocks at 100k: %lld\n", (long long)parse(reply).size());

    struct Hostile {
        const char* name;
        QString text;
    };
    QString list;
    for (int i = 0; i < 1000; ++i)
        list += QStringLiteral("- 第 %1 项：**要点**，一点说明\n").arg(i);
    const QList<Hostile> hostile = {
        {"lone CRs 'a\\rb ' x 20000", QStringLiteral("a\rb ").repeated(20000)},
        {"lone CRs 'a\\rb' x 5000", QStringLiteral("a\rb").repeated(5000)},
        {"'**a' x 60000", QStringLiteral("**a").repeated(60000)},
        {"'[' x 100000", QStringLiteral("[").repeated(100000)},
        {"'*a _b [c ' x 20000", QStringLiteral("*a _b [c ").repeated(20000)},
        {"address of 400,000", QStringLiteral("https://a.cn/") + QStringLiteral("x").repeated(400000)},
        {"list of 1000 items", list},
        {"line of 50,000", QStringLiteral("长").repeated(50000)},
    };
    std::printf("\n%-28s %9s %9s %9s %9s\n", "hostile input", "chars", "parse ms", "stream ms", "budget");
    for (const Hostile& h : hostile) {
        QElapsedTimer t;
        t.start();
        for (const Block& b : parse(h.text))
            parseInline(b.text);
        const double full = double(t.nsecsElapsed()) / 1e6;
        IncrementalParser parser;
        t.restart();
        for (qsizetype at = 0; at < h.text.size(); at += 5)
            parser.append(QStringView(h.text).sliced(at, std::min<qsizetype>(5, h.text.size() - at)));
        const double streamed = double(t.nsecsElapsed()) / 1e6;
        const double budget = std::max(20.0, 50.0 * double(h.text.size()) / 100000.0);
        std::printf("%-28s %9lld %9.1f %9s %9.0f %s\n", h.name, (long long)h.text.size(), full,
                    h.text.size() > 60000 ? "-" : qPrintable(QString::number(streamed, 'f', 1)), budget,
                    full > budget ? "over" : "");
    }
    return 0;
}
