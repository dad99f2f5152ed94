#pragma once

#include "core/tools/tool_approval.h"

#include <QObject>
#include <QString>

#include <memory>

namespace tavi {

// The one tool call of a run that waits for the user: what the approval card in the reply shows, and the
// answer that lets the run go on. A stop of the run (or the end of the turn) takes the question away.
class ApprovalPrompt : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool pending READ pending NOTIFY pendingChanged)
    // The MCP server's name, or "Tavi" for a built-in tool.
    Q_PROPERTY(QString server READ server NOTIFY requestChanged)
    Q_PROPERTY(QString tool READ tool NOTIFY requestChanged)
    // The arguments as indented JSON.
    Q_PROPERTY(QString arguments READ arguments NOTIFY requestChanged)
    // The id of the call, so the reply that made it shows the card.
    Q_PROPERTY(QString callId READ callId NOTIFY requestChanged)

public:
    enum Answer { AllowOnce, AllowAlways, Refuse };
    Q_ENUM(Answer)

    explicit ApprovalPrompt(QObject* parent = nullptr);
    ~ApprovalPrompt() override;

    bool pending() const { return m_state != nullptr; }
    QString server() const { return m_request.server.isEmpty() ? QStringLiteral("Tavi") : m_request.server; }
    QString tool() const { return m_request.tool; }
    QString arguments() const { return m_request.argumentsText; }
    QString callId() const { return m_request.call.id; }
    const ApprovalRequest& request() const { return m_request; }

    // What a session asks through; it holds the prompt weakly (no prompt: refused).
    ToolApproval::Asker asker();

    Q_INVOKABLE void answer(tavi::ApprovalPrompt::Answer answer);
    // Takes the question away as refused (the turn ended).
    void dismiss();

Q_SIGNALS:
    void pendingChanged();
    void requestChanged();
    // A question came; front ends that do not show the card (the terminal) answer it from here.
    void asked(const tavi::ApprovalRequest& request);

private:
    struct State;
    QCoro::Task<ApprovalAnswer> _ask(ApprovalRequest request, CancellationToken cancel);
    void _settle(ApprovalAnswer answer);

    std::shared_ptr<State> m_state;
    ApprovalRequest m_request;
};

} // namespace tavi
