// Cost of keeping a streamed reply's Markdown blocks up to date, per appended piece, early in the reply
// (around 1,000 characters) and late (around 100,000), for the incremental parser fed by append() and by
// setSource() with the whole text so far (what the chat view does), beside one full parse of the text.
// A 100,000-character reply arrives in 20,000 pieces.

#include "core/markdown/incremental_parser.h"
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
    return 0;
}
