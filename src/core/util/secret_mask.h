#pragma once

#include <QString>
#include <QStringList>

namespace tavi {

// Hides known secrets (the API key, and whatever else is read from the credential store) in text that came
// from outside before it is shown, logged or stored: a service's error can echo what it was sent.
class SecretMask {
public:
    // Secrets this short are hidden only where they stand alone, not inside a longer word or number: hiding
    // every "a" of a message would hide the message, not the key.
    static constexpr qsizetype kMinAnywhere = 8;

    SecretMask() = default;
    explicit SecretMask(const QStringList& secrets);

    // Blank secrets are ignored; surrounding white space is not part of a secret.
    void add(const QString& secret);
    bool isEmpty() const { return m_secrets.isEmpty(); }

    // `text` with every occurrence of each secret replaced by "***".
    QString apply(QString text) const;

private:
    QStringList m_secrets; // longest first, so a secret inside another never leaves part of the longer one
};

} // namespace tavi
