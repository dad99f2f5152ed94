#pragma once

// Helpers for tests that read model streams: drain a chunk sequence into a plain record, and render chunks
// as short strings so expected sequences fit in a data table.

#include "core/llm/llm_client.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace tavi::test {

struct CollectedChunks {
    std::vector<LlmChunk> chunks;
    // Empty when the sequence ended normally; otherwise "LlmException", "StreamFormatException",
    // "NetworkException" or "other", with the message in `error`.
    QString errorKind;
    QString error;
    std::optional<int> statusCode;
    std::optional<QString> body;

    QStringList described() const;
};

// "text:<t>", "reason:<t>", "tool:<index>|<id>|<name>|<arguments>", "usage:<p>,<c>,<cached>",
// "done:<reason>";
// "~" stands for nothing.
QString describe(const LlmChunk& chunk);

// Reads the whole sequence. `onChunk` sees each chunk after it is recorded; returning false stops reading
// there (the generator is then dropped while suspended at that chunk, as a consumer that stops listening
// does).
QCoro::Task<CollectedChunks> collectChunks(QCoro::AsyncGenerator<LlmChunk> generator,
                                           std::function<bool(const LlmChunk&)> onChunk = {});

} // namespace tavi::test
