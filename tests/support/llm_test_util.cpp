/*
 * Reads a model stream into a record that tests can compare. collectChunks stores the chunks and
 * turns an exception into plain fields, so a test can check both what arrived and how the stream
 * broke off. describe renders each chunk as text for data tables.
 */
#include "support/llm_test_util.h"

namespace tavi::test {

namespace {
// Keeps an absent value apart from an empty one: no id gives "~", an empty id gives "".
QString opt(const std::optional<QString>& v) {
    return v ? *v : QStringLiteral("~");
}
QString opt(const std::optional<std::int64_t>& v) {
    return v ? QString::number(*v) : QStringLiteral("~");
}
} // namespace

// A tool chunk with index 0 and only the name `f` reads "tool:0|~|f|~". The three texts go into
// one arg() call, so a "%3" inside a name or id is not taken for a placeholder.
QString describe(const LlmChunk& chunk) {
    return std::visit(
        [](const auto& c) -> QString {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, TextChunk>)
                return QStringLiteral("text:") + c.text;
            else if constexpr (std::is_same_v<T, ReasoningChunk>)
                return QStringLiteral("reason:") + c.text;
            else if constexpr (std::is_same_v<T, ToolCallChunk>)
                return QStringLiteral("tool:%1|%2|%3|%4")
                    .arg(c.index)
                    .arg(opt(c.id), opt(c.name), opt(c.arguments));
            else if constexpr (std::is_same_v<T, UsageChunk>)
                return QStringLiteral("usage:%1,%2,%3")
                    .arg(opt(c.promptTokens), opt(c.completionTokens), opt(c.cachedTokens));
            else
                return QStringLiteral("done:") + opt(c.finishReason);
        },
        chunk);
}

QStringList CollectedChunks::described() const {
    QStringList out;
    for (const LlmChunk& c : chunks)
        out.append(describe(c));
    return out;
}

QCoro::Task<CollectedChunks> collectChunks(QCoro::AsyncGenerator<LlmChunk> generator,
                                           std::function<bool(const LlmChunk&)> onChunk) {
    CollectedChunks result;
    // The sequence lives in this scope, not in the parameter: a parameter would live as long as the task
    // object, and a consumer that stops listening must drop the sequence right away.
    QCoro::AsyncGenerator<LlmChunk> sequence = std::move(generator);
    // Handlers are tried in order, so the general one must stay last. Chunks recorded before the
    // failure are kept, and an exception thrown by `onChunk` lands here too.
    try {
        for (auto it = co_await sequence.begin(); it != sequence.end(); co_await ++it) {
            result.chunks.push_back(*it);
            if (onChunk && !onChunk(*it))
                break;
        }
    } catch (const LlmException& e) {
        result.errorKind = QStringLiteral("LlmException");
        result.error = e.message();
        // Only this kind fills in the status code and body; for the others they stay unset.
        result.statusCode = e.statusCode();
        result.body = e.body();
    } catch (const StreamFormatException& e) {
        result.errorKind = QStringLiteral("StreamFormatException");
        result.error = e.message();
    } catch (const NetworkException& e) {
        result.errorKind = QStringLiteral("NetworkException");
        result.error = e.message();
    } catch (const std::exception& e) {
        result.errorKind = QStringLiteral("other");
        result.error = errorText(e);
    }
    { auto dropped = std::move(sequence); }
    co_return result;
}

} // namespace tavi::test
