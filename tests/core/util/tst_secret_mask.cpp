/*
 * Checks the masking of secrets in text that may be shown, such as error messages and header
 * lines. Each row gives the secrets, a text and the text expected back, with *** for each hidden
 * secret. The same row runs through a mask built from the whole list and one filled secret by
 * secret, and both must agree.
 */
#include "core/util/secret_mask.h"

#include <QTest>

using namespace tavi;

class TestSecretMask : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hidesEverySecret_data() {
        QTest::addColumn<QStringList>("secrets");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString key = QStringLiteral("sk-live-0123456789abcdef");
        QTest::newRow("echoed in a JSON error body")
            << QStringList{key}
            << R"({"error":{"message":"Incorrect API key provided: sk-live-0123456789abcdef","code":401}})"
            << R"({"error":{"message":"Incorrect API key provided: ***","code":401}})";
        QTest::newRow("plain text, several times, inside a header line")
            << QStringList{key} << "Authorization: Bearer " + key + "\n(key " + key + ")" + key
            << "Authorization: Bearer ***\n(key ***)***";
        // The stored secret has plain slashes, yet the form with \/ must be hidden as well as the
        // plain one.
        QTest::newRow("slash written as in JSON")
            << QStringList{QStringLiteral("abc/defgh/ij")} << R"({"key":"abc\/defgh\/ij"} abc/defgh/ij)"
            << R"({"key":"***"} ***)";
        // The text holds the key without the blank and the newline, so the match has to be made on
        // the trimmed secret.
        QTest::newRow("white space around the stored secret")
            << QStringList{" " + key + "\n"} << "got " + key << "got ***";
        // The shorter secret is listed first on purpose: replacing it first would leave "sk-***"
        // behind.
        QTest::newRow("one secret inside another: the longer goes whole")
            << QStringList{QStringLiteral("0123456789"), QStringLiteral("sk-0123456789")}
            << "sk-0123456789 / 0123456789"
            << "*** / ***";
        QTest::newRow("nothing to hide") << QStringList{key} << "余额不足"
                                         << "余额不足";
        // The text has two spaces in a row, which a blank secret taken literally would match.
        QTest::newRow("blank secrets hide nothing") << QStringList{QString(), QStringLiteral("  ")} << "a  b"
                                                    << "a  b";
        // Under eight characters a secret is hidden only where it stands alone.
        QTest::newRow("short secret alone") << QStringList{QStringLiteral("k3y")} << "k3y: bad key k3y."
                                            << "***: bad key ***.";
        // A letter after, a letter before, an underscore and a digit each count as part of the
        // word.
        QTest::newRow("short secret inside words stays")
            << QStringList{QStringLiteral("k3y")} << "k3yboard, mk3y, k3y_2, 4k3y"
            << "k3yboard, mk3y, k3y_2, 4k3y";
        QTest::newRow("one-character secret")
            << QStringList{QStringLiteral("a")} << "a banana (HTTP 401): key 'a'"
            << "*** banana (HTTP 401): key '***'";
        // The 401 between full-width brackets stands alone and is hidden; the one between Chinese
        // characters stays, as those count as word characters too.
        QTest::newRow("short secret among Chinese text stays")
            << QStringList{QStringLiteral("401")} << "请求失败（HTTP 401）：密钥401不对"
            << "请求失败（HTTP ***）：密钥401不对";
    }
    void hidesEverySecret() {
        QFETCH(QStringList, secrets);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(SecretMask(secrets).apply(text), expected);
        SecretMask added;
        for (const QString& s : secrets)
            added.add(s);
        QCOMPARE(added.apply(text), expected);
    }
};

QTEST_GUILESS_MAIN(TestSecretMask)
#include "tst_secret_mask.moc"
