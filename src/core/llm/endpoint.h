#pragma once

#include <QString>

namespace tavi {

// The chat-completions endpoint for a provider's base URL: blanks trimmed, trailing "/" removed, and
// "/chat/completions" appended unless the user already pasted the full endpoint. Empty for a blank URL.
QString chatCompletionsUrl(const QString& baseUrl);

} // namespace tavi
