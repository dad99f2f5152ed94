#pragma once

// The wire form of the message model and of tool descriptions, as chat-completions services expect it.
// Key order is part of the form (ordered JSON).

#include "core/models/chat_message.h"
#include "core/util/json.h"

namespace tavi {

Json toWire(const ChatMessage& message);
Json toWire(const ToolCall& call);
Json toWire(const ImagePart& image);
Json toWire(const ToolSpec& spec);

} // namespace tavi
