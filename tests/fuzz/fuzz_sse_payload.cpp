// The chunk parser on arbitrary event payloads: every line of the input is sent as "data: <line>", and the
// lean reading of the events must give exactly what the whole-tree reading gives (chunks, failure, state).

#include "fuzz_support.h"

#include "core/llm/sse_chunk_parser.h"

using namespace tavi;

namespace {

struct Outcome {
    std::vector<LlmChunk> chunks;
    QString failure;
    bool done = false;
    std::optional<QString> finishReason;
    bool operator==(const Outcome&) const = default;
};

Outcome read(const QByteArray& body, SseChunkParser::Parsing parsing) {
    SseChunkParser parser(parsing);
    Outcome o;
    try {
        parser.feed(body, o.chunks);
        parser.finish(o.chunks);
    } catch (const LlmException& e) {
        o.failure = QStringLiteral("LlmException:") + e.message();
    } catch (const StreamFormatException& e) {
        o.failure = QStringLiteral("StreamFormatException:") + e.message();
    }
    o.done = parser.isDone();
    o.finishReason = parser.finishReason();
    return o;
}

QString summary(const Outcome& o) {
    return QStringLiteral("%1 chunks, failure \"%2\", done %3, finish %4")
        .arg(o.chunks.size())
        .arg(o.failure)
        .arg(o.done)
        .arg(o.finishReason.value_or(QStringLiteral("~")));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::abortOnQtWarnings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QByteArray body;
    for (const QByteArray& line : input.split('\n'))
        body += "data: " + line + "\n\n";
    const Outcome lean = read(body, SseChunkParser::Parsing::lean);
    const Outcome tree = read(body, SseChunkParser::Parsing::tree);
    FUZZ_CHECK(lean == tree, summary(lean) + QStringLiteral(" / tree: ") + summary(tree));
    return 0;
}
