#pragma once

// The controllers' types as QML sees them. The controllers know nothing of QML; each type is registered here
// as a foreign type under its own name: the models and the approval prompt as types QML reaches through the
// providers but never creates, and the providers' classes as the bases of their QML faces (qml_providers.h).

#include "controllers/chat/approval_prompt.h"
#include "controllers/models/chat_items_model.h"
#include "controllers/models/conversation_list_model.h"
#include "controllers/models/search_hit_model.h"
#include "controllers/models/text_feed.h"
#include "controllers/models/tool_rows_model.h"
#include "controllers/models/tool_trace_model.h"
#include "controllers/providers/conversations_provider.h"
#include "core/agent/finish_reason.h"
#include "core/tools/tool_policy.h"
#include "qml_instance.h"
#include "qml_providers.h"

#include <QObject>
#include <QtQml/qqml.h>

namespace tavi::qml {

// The providers' classes, the bases of their QML faces.
struct ChatProviderBase {
    Q_GADGET
    QML_FOREIGN(tavi::ChatProvider)
    QML_ANONYMOUS
};

struct SettingsProviderBase {
    Q_GADGET
    QML_FOREIGN(tavi::SettingsProvider)
    QML_ANONYMOUS
};

struct PresenceProviderBase {
    Q_GADGET
    QML_FOREIGN(tavi::PresenceProvider)
    QML_ANONYMOUS
};

struct MemoryProviderBase {
    Q_GADGET
    QML_FOREIGN(tavi::MemoryProvider)
    QML_ANONYMOUS
};

struct SkillsProviderBase {
    Q_GADGET
    QML_FOREIGN(tavi::SkillsProvider)
    QML_ANONYMOUS
};

struct ToolsProviderBase {
    Q_GADGET
    QML_FOREIGN(tavi::ToolsProvider)
    QML_ANONYMOUS
};

struct BrowserProviderBase {
    Q_GADGET
    QML_FOREIGN(tavi::BrowserProvider)
    QML_ANONYMOUS
};

// Every operation of this one is immediate: QML takes the provider as it is.
struct ConversationsProviderQml {
    Q_GADGET
    QML_FOREIGN(tavi::ConversationsProvider)
    QML_NAMED_ELEMENT(ConversationsProvider)
    QML_SINGLETON

public:
    static ConversationsProvider* create(QQmlEngine* qml, QJSEngine* js) {
        return QmlInstance<ConversationsProvider>::get(qml, js);
    }
};

struct ChatItemsModelQml {
    Q_GADGET
    QML_FOREIGN(tavi::ChatItemsModel)
    QML_NAMED_ELEMENT(ChatItemsModel)
    QML_UNCREATABLE("the chat controller's items")
};

struct TextFeedQml {
    Q_GADGET
    QML_FOREIGN(tavi::TextFeed)
    QML_NAMED_ELEMENT(TextFeed)
    QML_UNCREATABLE("a reply's growing text, from the chat items")
};

struct ToolTraceModelQml {
    Q_GADGET
    QML_FOREIGN(tavi::ToolTraceModel)
    QML_NAMED_ELEMENT(ToolTraceModel)
    QML_UNCREATABLE("a reply's tool calls, from the chat items")
};

struct ApprovalPromptQml {
    Q_GADGET
    QML_FOREIGN(tavi::ApprovalPrompt)
    QML_NAMED_ELEMENT(ApprovalPrompt)
    QML_UNCREATABLE("ChatProvider.approval")
};

struct ConversationListModelQml {
    Q_GADGET
    QML_FOREIGN(tavi::ConversationListModel)
    QML_NAMED_ELEMENT(ConversationListModel)
    QML_UNCREATABLE("Reached through ConversationsProvider.conversations")
};

struct SearchHitModelQml {
    Q_GADGET
    QML_FOREIGN(tavi::SearchHitModel)
    QML_NAMED_ELEMENT(SearchHitModel)
    QML_UNCREATABLE("Reached through ConversationsProvider.hits")
};

struct ToolRowsModelQml {
    Q_GADGET
    QML_FOREIGN(tavi::ToolRowsModel)
    QML_NAMED_ELEMENT(ToolRowsModel)
    QML_UNCREATABLE("ToolsProvider.rows")
};

// How a reply ended: FinishReason.Stop, FinishReason.Incomplete, … (the enum lives in core).
namespace finish_reason {
Q_NAMESPACE
QML_NAMED_ELEMENT(FinishReason)
QML_FOREIGN_NAMESPACE(tavi::finish)
} // namespace finish_reason

// Whether a tool may run: ToolPolicy.Always, ToolPolicy.Ask, ToolPolicy.Never (the enum lives in core).
namespace tool_policy {
Q_NAMESPACE
QML_NAMED_ELEMENT(ToolPolicy)
QML_FOREIGN_NAMESPACE(tavi::tool_policy)
} // namespace tool_policy

} // namespace tavi::qml
