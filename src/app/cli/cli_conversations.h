#pragma once

#include <QStringList>

#include <optional>

namespace tavi {
class TaviRuntime;
} // namespace tavi

namespace tavi::cli {

// tavi-cli's commands over several conversations. Each takes the arguments after its name and returns the
// exit status; a usage error is written with the usage text (status 2).

// conversations [--json]: every conversation, pinned ones first, then the newest.
int listConversations(TaviRuntime& runtime, QStringList args);
// search WORDS... [--json]: the messages that contain every word, newest first.
int searchConversations(TaviRuntime& runtime, QStringList args);
// export ID --format md|json [-o FILE]: to standard output unless a file is named.
int exportConversation(TaviRuntime& runtime, QStringList args);
// import FILE: a JSON export becomes a new conversation.
int importConversation(TaviRuntime& runtime, QStringList args);

// `chat --new`, `chat --conversation ID`, `history --conversation ID`: the message store works on that
// conversation. Throws TaviException when there is no conversation with that id.
void openConversation(TaviRuntime& runtime, bool fresh, const std::optional<QString>& id);

} // namespace tavi::cli
