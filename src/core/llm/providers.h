#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tavi {

// One model service the user can pick; the catalogue is fixed.
struct LlmProvider {
    QString id;
    QString label;
    QString baseUrl; // the client appends "/chat/completions"
    QString defaultModel;
    std::optional<QString> keyUrl; // nothing when the service needs no key
    // The service takes `stream_options: {"include_usage": true}` and then ends a stream with the token
    // counts. Off where that is not documented: an unknown field can be refused with a 400.
    bool streamUsage = false;
};

// The eight providers, in the order the settings page lists them.
const QList<LlmProvider>& kProviders();

// Exact, case-sensitive id match.
std::optional<LlmProvider> providerById(const QString& id);

} // namespace tavi
