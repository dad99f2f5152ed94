/*
 * Replays scripted model turns. Each stream() call records its arguments, then takes the next
 * queued turn, else the fallback's, else a lone "stop" chunk, and hands it to a coroutine.
 */
#include "support/scripted_llm_client.h"

namespace tavi::test {

namespace {
QCoro::AsyncGenerator<LlmChunk> play(ScriptedTurn turn, CancellationToken cancel) {
    for (LlmChunk chunk : turn.chunks) {
        if (cancel.isCancelled())
            co_return;
        // Cancellation is checked before each chunk, so a cancelled turn ends quietly without its
        // scripted error.
        co_yield std::move(chunk);
    }
    if (turn.error)
        std::rethrow_exception(turn.error);
}
} // namespace

QCoro::AsyncGenerator<LlmChunk> ScriptedLlmClient::stream(QList<ChatMessage> messages, QList<ToolSpec> tools,
                                                          CancellationToken cancel) {
    sentMessages.append(messages);
    sentTools.append(tools);
    ScriptedTurn turn;
    if (!turns.isEmpty())
        turn = turns.takeFirst();
    else if (fallback)
        turn = fallback();
    else
        turn.chunks = {DoneChunk{QStringLiteral("stop")}};
    return play(std::move(turn), std::move(cancel));
}

} // namespace tavi::test
