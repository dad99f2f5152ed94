#pragma once

#include <QByteArrayView>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tavi {

// The fields of one chat-completions stream event that chunks are made of. Texts are UTF-8, counts are JSON
// integers (null when absent).
struct LeanCall {
    nlohmann::json index; // null when absent
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> arguments;
};

struct LeanEvent {
    bool usage = false; // "usage" is an object
    nlohmann::json promptTokens;
    nlohmann::json completionTokens;
    nlohmann::json hitTokens;
    nlohmann::json cachedTokens; // inside an object "prompt_tokens_details"
    bool choice = false;         // "choices" is a list whose first element is an object
    std::optional<std::string> finishReason;
    bool delta = false;
    std::optional<std::string> reasoningContent;
    std::optional<std::string> reasoning;
    std::optional<std::string> content;
    bool callList = false;
    std::vector<LeanCall> calls;
};

// Reads one event with a small strict JSON reader that keeps only the fields above and skips the rest without
// building anything. It accepts only plain JSON it is sure of: whenever it meets anything else (invalid text,
// an exponent, an escaped key, deep nesting, a repeated or wrongly typed field of interest, list-valued
// content, an "error" entry, a payload that is not an object) it gives up and returns false, and the caller
// reads the event as a whole JSON tree, which decides. `payload` must be valid UTF-8.
bool readLeanEvent(QByteArrayView payload, LeanEvent& out);

} // namespace tavi
