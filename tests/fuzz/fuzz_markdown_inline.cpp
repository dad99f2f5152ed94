// The Markdown inline parser on one block's text. Only markup goes missing: with the marker characters taken
// out, the runs' texts (and the targets of links written as label and target) read as the input does, in
// order; the only other text that may be missing is a link target equal to its label.

#include "fuzz_support.h"

#include "core/markdown/markdown_inline.h"

using namespace tavi;
using namespace tavi::markdown;

namespace {

QString withoutMarkers(QStringView s) {
    QString out;
    out.reserve(s.size());
    for (const QChar c : s) {
        if (!QStringView(u"*_~`[]()").contains(c))
            out.append(c);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::abortOnQtWarnings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = fuzz::text(data, size);
    const QList<InlineRun> runs = parseInline(text);

    QString shown;
    qsizetype mayBeMissing = 0;
    for (const InlineRun& run : runs) {
        FUZZ_CHECK(run.kind == InlineRun::Kind::Link || !run.text.isEmpty(), text);
        FUZZ_CHECK(run.kind == InlineRun::Kind::Link || run.target.isEmpty(), text);
        shown += run.text;
        if (run.kind == InlineRun::Kind::Link) {
            if (run.target != run.text)
                shown += run.target;
            else
                mayBeMissing += withoutMarkers(run.target).size();
        }
    }
    const QString in = withoutMarkers(text);
    const QString out = withoutMarkers(shown);
    qsizetype i = 0;
    for (const QChar c : out) {
        while (i < in.size() && in[i] != c)
            ++i;
        FUZZ_CHECK(i < in.size(), text + QStringLiteral("\n--- shown:\n") + shown);
        ++i;
    }
    FUZZ_CHECK(in.size() - out.size() <= mayBeMissing, text + QStringLiteral("\n--- shown:\n") + shown);

    for (qsizetype p = 0; p < text.size(); ++p) {
        const qsizetype len = urlLengthAt(text, p);
        FUZZ_CHECK(len >= 0 && p + len <= text.size(), text);
    }
    return 0;
}
