#pragma once

#include "core/agent/finish_reason.h"
#include "core/models/chat_message.h"
#include "core/tools/tavi_tool.h"

#include <QList>
#include <QString>

#include <chrono>
#include <optional>
#include <variant>

namespace tavi {

// One tool call as the chat page shows it: the call, then (once it ran) its outcome and how long it took.
struct ToolTrace {
    // What the call gave back, as the page needs it.
    struct Result {
        bool ok = false;
        QString content;
        QString imageBase64 = {}; // a screenshot the call returned (never stored, so never rebuilt)
        bool operator==(const Result&) const = default;

        // What a tool gave back: its text, and the screenshot a browser tool puts in its data.
        static Result of(const ToolResult& r) {
            Result result{r.ok, r.content};
            if (r.data && r.data->is_object()) {
                if (auto image = r.data->find("image_base64"); image != r.data->end() && image->is_string())
                    result.imageBase64 = QString::fromStdString(image->get<std::string>());
            }
            return result;
        }
    };

    ToolCall call;
    std::optional<Result> result;                     // absent while the call runs
    std::optional<std::chrono::milliseconds> elapsed; // absent while running and when rebuilt from storage

    void finish(const Result& outcome, std::optional<std::chrono::milliseconds> took) {
        result = outcome;
        elapsed = took;
    }
    bool operator==(const ToolTrace&) const = default;
};

// A message the user sent; its id is that of the stored user message.
struct UserItem {
    QString id;
    QString text;
    QList<ImagePart> images;
    bool operator==(const UserItem&) const = default;
};

// A reply: live while streaming (id "ui_…"), or rebuilt from a stored assistant message (that message's id).
struct AssistantItem {
    QString id;
    QString text;
    QString reasoning;
    bool streaming = true;
    QList<ToolTrace> tools;
    // Absent while streaming.
    std::optional<FinishReason> finishReason;
    // Tokens the reply's model calls took, summed over its rounds; absent when the service said nothing.
    std::optional<std::int64_t> promptTokens;
    std::optional<std::int64_t> completionTokens;

    // Cut by the length or turn limit, or by the service ending the answer early.
    bool wasTruncated() const { return finishReason && finish::isTruncated(*finishReason); }
    bool isEmpty() const { return text.isEmpty() && reasoning.isEmpty() && tools.isEmpty(); }
    bool operator==(const AssistantItem&) const = default;
};

using ChatItem = std::variant<UserItem, AssistantItem>;

inline const QString& chatItemId(const ChatItem& item) {
    return std::visit([](const auto& i) -> const QString& { return i.id; }, item);
}

} // namespace tavi
