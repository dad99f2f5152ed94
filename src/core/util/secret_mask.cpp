/*
 * Keeps a list of secrets and replaces them in text: long ones wherever they occur, short ones
 * where no key character touches them. add() does the trimming, ordering and escaped-slash
 * variants, so apply() can simply walk the list.
 */
#include "core/util/secret_mask.h"

#include <algorithm>

namespace tavi {

namespace {

const QString kHidden = QStringLiteral("***");

// The characters keys are made of: a short secret next to one of them is part of something else.
bool isKeyCharacter(QChar c) {
    return c.isLetterOrNumber() || c == u'-' || c == u'_';
}

// With secret "ab" in "cab ab", the hit at 1 follows "c" and stays, while the one at 4 becomes
// "***".
void hideWhereAlone(QString& text, const QString& secret) {
    qsizetype from = 0;
    qsizetype at;
    while ((at = text.indexOf(secret, from)) >= 0) {
        const qsizetype after = at + secret.size();
        const bool alone = (at == 0 || !isKeyCharacter(text.at(at - 1))) &&
                           (after == text.size() || !isKeyCharacter(text.at(after)));
        if (!alone) {
            from = at + 1;
            continue;
        }
        text.replace(at, secret.size(), kHidden);
        // Continues behind the mask, so a secret made of asterisks cannot match its own
        // replacement forever.
        from = at + kHidden.size();
    }
}

} // namespace

SecretMask::SecretMask(const QStringList& secrets) {
    for (const QString& secret : secrets)
        add(secret);
}

void SecretMask::add(const QString& secret) {
    const QString trimmed = secret.trimmed();
    if (trimmed.isEmpty())
        return;
    QStringList forms{trimmed};
    // A JSON body may write "/" as "\/".
    if (trimmed.contains(u'/'))
        forms << QString(trimmed).replace(u'/', QStringLiteral("\\/"));
    for (const QString& form : forms) {
        if (m_secrets.contains(form))
            continue;
        // Inserts before the first shorter entry; equal lengths keep their order of arrival.
        const auto at = std::find_if(m_secrets.begin(), m_secrets.end(),
                                     [&](const QString& s) { return s.size() < form.size(); });
        m_secrets.insert(at, form);
    }
}

QString SecretMask::apply(QString text) const {
    for (const QString& secret : m_secrets) {
        if (secret.size() >= kMinAnywhere)
            text.replace(secret, kHidden);
        else
            hideWhereAlone(text, secret);
    }
    return text;
}

} // namespace tavi
