// Cost per streamed piece of the Markdown view's model: the whole text so far is handed to
// MarkdownDocument::setSource, and a simulated view reads the last piece of every row it is told about
// (rowsInserted, dataChanged), as the delegates of MarkdownText.qml lay out a growing block's last piece. A
// 100,000-character reply arrives in 20,000 pieces; figures around 1,000 and around 100,000 characters.

#include "ui/widgets/markdown_document.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tavi;

namespace {

QString markdownReply(qsizetype length) {
    QString out;
    for (int i = 0; out.size() < length; ++i) {
        out += QStringLiteral(
                   "## 第 %1 节：标题\n\n这是一段**加粗**和*斜体*混排的文字，带 `inline code` "
                   "和[链接](https://example.com/%1)。\n段落的第二行 https://example.org/p/%1 在这里。\n\n"
                   "- 列表项：说明文字，稍微长一点点\n  接着上一项再写一行\n- 第二项\n\n"
                   "```cpp\nint value%1 = compute(%1) * 2;\nreturn value%1;\n```\n\n"
                   "> 引用的话，里面也有 **强调**。\n\n---\n\n")
                   .arg(i);
    }
    out.truncate(length);
    return out;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const int pieces = 20000;
    const QString reply = markdownReply(100000);

    MarkdownDocument doc;
    qsizetype readChars = 0;
    const auto readRows = [&](int first, int last) {
        for (int row = first; row <= last; ++row) {
            const QModelIndex i = doc.index(row);
            readChars += i.data(MarkdownDocument::MarkerRole).toString().size();
            // The delegates lay out the block's pieces; a growing block changes its last piece.
            auto* segments =
                qobject_cast<ChunkListModel*>(i.data(MarkdownDocument::SegmentsRole).value<QObject*>());
            if (segments && segments->rowCount() > 0)
                readChars += segments->index(segments->rowCount() - 1)
                                 .data(ChunkListModel::SegmentRole)
                                 .toString()
                                 .size();
        }
    };
    QObject::connect(&doc, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int f, int l) { readRows(f, l); });
    QObject::connect(&doc, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& f, const QModelIndex& l) { readRows(f.row(), l.row()); });

    std::vector<double> early;
    std::vector<double> late;
    const qsizetype step = reply.size() / pieces;
    // The caller's previous text stays alive until after the next call, so freeing it (a 200 KB munmap at the
    // end of the reply) is not counted as the document's work.
    QString previous;
    for (int i = 0; i < pieces; ++i) {
        const qsizetype to = i == pieces - 1 ? reply.size() : (i + 1) * step;
        const QString sofar = reply.first(to);
        QElapsedTimer t;
        t.start();
        doc.setSource(sofar);
        const double us = double(t.nsecsElapsed()) / 1000.0;
        previous = sofar;
        if (to > 500 && to <= 1500)
            early.push_back(us);
        else if (to > 99000)
            late.push_back(us);
    }
    std::printf(
        "MarkdownDocument per piece  ~1k: p50 %6.2f us  p99 %6.2f us | ~100k: p50 %6.2f us  p99 %6.2f us | "
        "ratio p50 %.2fx  (%d rows, %lld chars read)\n",
        percentile(early, 0.5), percentile(early, 0.99), percentile(late, 0.5), percentile(late, 0.99),
        percentile(late, 0.5) / percentile(early, 0.5), doc.count(), (long long)readChars);
    return 0;
}
