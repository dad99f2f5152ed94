/*
 * Builds ordered JSON for messages, tool calls, images and tool descriptions. The message overload
 * hands nested images and calls to the other overloads, so each shape is defined once. Keys keep
 * their insertion order, so moving an assignment changes the serialised text.
 */
#include "core/llm/wire.h"

namespace tavi {

Json toWire(const ChatMessage& message) {
    Json out = Json::object();
    out["role"] = toUtf8(roleName(message.role));
    switch (message.role) {
    case Role::system:
        out["content"] = toUtf8(message.content);
        break;
    case Role::user:
        if (message.images.isEmpty()) {
            out["content"] = toUtf8(message.content);
        } else {
            Json parts = Json::array();
            // Text goes ahead of the images and is left out when empty: two images without text
            // give an array of two parts.
            if (!message.content.isEmpty())
                parts.push_back(Json{{"type", "text"}, {"text", toUtf8(message.content)}});
            for (const ImagePart& image : message.images)
                parts.push_back(toWire(image));
            out["content"] = std::move(parts);
        }
        break;
    case Role::assistant:
        out["content"] = toUtf8(message.content);
        // Content is written even beside calls; toolCalls is dereferenced below, so this test has
        // to imply that it holds a value.
        if (message.hasToolCalls()) {
            Json calls = Json::array();
            for (const ToolCall& call : *message.toolCalls)
                calls.push_back(toWire(call));
            out["tool_calls"] = std::move(calls);
        }
        break;
    case Role::tool:
        // Without an id the key still appears, as null.
        out["tool_call_id"] = message.toolCallId ? Json(toUtf8(*message.toolCallId)) : Json(nullptr);
        out["content"] = toUtf8(message.content);
        break;
    }
    return out;
}

Json toWire(const ToolCall& call) {
    Json function = Json::object();
    function["name"] = toUtf8(call.name);
    // Arguments travel as one string of JSON text, not as a nested object.
    function["arguments"] = dumpJson(call.arguments).toStdString();
    Json out = Json::object();
    out["id"] = toUtf8(call.id);
    out["type"] = "function";
    out["function"] = std::move(function);
    return out;
}

Json toWire(const ImagePart& image) {
    Json out = Json::object();
    out["type"] = "image_url";
    out["image_url"] = Json{{"url", toUtf8(image.dataUrl())}};
    return out;
}

Json toWire(const ToolSpec& spec) {
    Json function = Json::object();
    function["name"] = toUtf8(spec.name);
    function["description"] = toUtf8(spec.description);
    function["parameters"] = spec.parameters;
    Json out = Json::object();
    out["type"] = "function";
    out["function"] = std::move(function);
    return out;
}

} // namespace tavi
