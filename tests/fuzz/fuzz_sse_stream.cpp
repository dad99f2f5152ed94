// The event-stream reader fed the same bytes cut at arbitrary places. Whatever the cuts, the chunks, the
// failure (if any) and the reader's state at the end are those of the bytes in one piece; and the lean
// reading of events agrees with the whole-tree one.
//
// Input: a first byte n, then n % 16 cut lengths of one byte each (0 counts as 1), then the body.

#include "fuzz_support.h"

#include "core/llm/sse_chunk_parser.h"

#include <QStringList>

using namespace tavi;

namespace {

struct Outcome {
    std::vector<LlmChunk> chunks;
    QString failure;
    bool done = false;
    std::optional<QString> finishReason;
    bool sawData = false;
    bool operator==(const Outcome&) const = default;
};

QString describe(const LlmChunk& chunk) {
    return std::visit(
        [](const auto& c) -> QString {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, TextChunk>)
                return QStringLiteral("text:") + c.text;
            else if constexpr (std::is_same_v<T, ReasoningChunk>)
                return QStringLiteral("reasoning:") + c.text;
            else if constexpr (std::is_same_v<T, ToolCallChunk>)
                return QStringLiteral("tool:%1:%2:%3:%4")
                    .arg(c.index)
                    .arg(c.id.value_or(QStringLiteral("~")), c.name.value_or(QStringLiteral("~")),
                         c.arguments.value_or(QStringLiteral("~")));
            else if constexpr (std::is_same_v<T, UsageChunk>)
                return QStringLiteral("usage:%1:%2:%3")
                    .arg(c.promptTokens.value_or(-1))
                    .arg(c.completionTokens.value_or(-1))
                    .arg(c.cachedTokens.value_or(-1));
            else
                return QStringLiteral("done:") + c.finishReason.value_or(QStringLiteral("~"));
        },
        chunk);
}

QString describe(const Outcome& o) {
    QStringList lines;
    for (const LlmChunk& c : o.chunks)
        lines << describe(c);
    lines << QStringLiteral("failure:") + o.failure;
    lines << QStringLiteral("done:%1 sawData:%2 finish:%3")
                 .arg(o.done)
                 .arg(o.sawData)
                 .arg(o.finishReason.value_or(QStringLiteral("~")));
    return lines.join(QLatin1Char('\n'));
}

Outcome read(QByteArrayView body, SseChunkParser::Parsing parsing, const std::vector<qsizetype>& cuts) {
    SseChunkParser parser(parsing);
    Outcome o;
    try {
        qsizetype at = 0;
        std::size_t next = 0;
        // Pieces after "[DONE]" are fed too: the reader must ignore them.
        while (at < body.size()) {
            const qsizetype len = cuts.empty() ? body.size() : cuts[next++ % cuts.size()];
            const qsizetype take = std::min(len, body.size() - at);
            parser.feed(body.sliced(at, take), o.chunks);
            at += take;
        }
        parser.finish(o.chunks);
    } catch (const LlmException& e) {
        o.failure = QStringLiteral("LlmException:") + e.message();
    } catch (const StreamFormatException& e) {
        o.failure = QStringLiteral("StreamFormatException:") + e.message();
    }
    o.done = parser.isDone();
    o.finishReason = parser.finishReason();
    o.sawData = parser.sawData();
    // The start of the body is kept as it came, whatever the cuts (up to where a failure stopped the
    // reading).
    const QByteArray& start = parser.bodyStart();
    FUZZ_CHECK(body.startsWith(start), QString::fromLatin1(start.toHex()));
    if (o.failure.isEmpty())
        FUZZ_CHECK(start.size() == std::min(body.size(), SseChunkParser::kBodyStartBytes),
                   QString::number(start.size()));
    return o;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::abortOnQtWarnings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t count = std::min<std::size_t>(data[0] % 16, size - 1);
    std::vector<qsizetype> cuts;
    for (std::size_t i = 0; i < count; ++i)
        cuts.push_back(std::max<qsizetype>(1, data[1 + i]));
    const QByteArrayView body(reinterpret_cast<const char*>(data) + 1 + count, qsizetype(size - 1 - count));

    const Outcome whole = read(body, SseChunkParser::Parsing::lean, {});
    const Outcome cut = read(body, SseChunkParser::Parsing::lean, cuts);
    FUZZ_CHECK(cut == whole, describe(whole) + QStringLiteral("\n--- cut:\n") + describe(cut));
    const Outcome tree = read(body, SseChunkParser::Parsing::tree, cuts);
    FUZZ_CHECK(tree == whole, describe(whole) + QStringLiteral("\n--- tree:\n") + describe(tree));
    for (const LlmChunk& c : whole.chunks) {
        if (const auto* text = std::get_if<TextChunk>(&c))
            FUZZ_CHECK(!text->text.isEmpty() && text->text.isValidUtf16(), describe(whole));
        if (const auto* reasoning = std::get_if<ReasoningChunk>(&c))
            FUZZ_CHECK(!reasoning->text.isEmpty() && reasoning->text.isValidUtf16(), describe(whole));
    }
    return 0;
}
