/*
 * Checks which images of a chat history survive pruning: the three newest messages with images
 * keep theirs, older ones lose them, and a message left with nothing disappears. historyOf()
 * builds a history from a short string, pruneOldImages() works on it, and describe() turns the
 * result back into short marks to compare.
 */
#include "core/image/image_window.h"

#include <QTest>

using namespace tavi;

namespace {

const ImagePart kPic{QStringLiteral("iVBORw0KGgo="), QStringLiteral("image/png")};

// A compact history description: "u" user text, "U" user text + image, "I" image only (blank text),
// "a" assistant text.
QList<ChatMessage> historyOf(const QString& shape) {
    QList<ChatMessage> out;
    int n = 0;
    for (QChar c : shape) {
        ChatMessage m;
        // The id takes the counter before it is raised and the text takes it after, so the first
        // message is m0 with "text 1 ".
        m.id = QStringLiteral("m%1").arg(n++);
        m.role = c == u'a' ? Role::assistant : Role::user;
        m.content = c == u'I' ? QStringLiteral("  \n ") : QStringLiteral("text %1 ").arg(n);
        if (c == u'U' || c == u'I')
            m.images = {kPic};
        out.append(m);
    }
    return out;
}

// Per kept message: its id, plus "*" when it still carries its image.
QStringList describe(const QList<ChatMessage>& messages) {
    QStringList out;
    for (const auto& m : messages)
        out.append(m.id + (m.images.isEmpty() ? QString() : QStringLiteral("*")));
    return out;
}

} // namespace

class TestImageWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void prune_data() {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no images") << "uaua" << QStringList{"m0", "m1", "m2", "m3"};
        QTest::newRow("three images keep theirs") << "UaUaU" << QStringList{"m0*", "m1", "m2*", "m3", "m4*"};
        QTest::newRow("five: oldest two lose their images")
            << "UaUaUaUaU" << QStringList{"m0", "m1", "m2", "m3", "m4*", "m5", "m6*", "m7", "m8*"};
        // Four messages carry images, so the first one loses its own. Its text is only white
        // space, and m0 is dropped; in the next row the message that loses its image has text and
        // stays.
        QTest::newRow("old image-only message disappears")
            << "IaUUU" << QStringList{"m1", "m2*", "m3*", "m4*"};
        QTest::newRow("recent image-only message stays") << "UIUU" << QStringList{"m0", "m1*", "m2*", "m3*"};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void prune() {
        QFETCH(QString, shape);
        QFETCH(QStringList, expected);
        const auto input = historyOf(shape);
        const auto before = input;
        const auto pruned = pruneOldImages(input);
        QCOMPARE(describe(pruned), expected);
        QCOMPARE(input, before);
    }

    void strippedCopyKeepsEveryOtherField() {
        auto input = historyOf(QStringLiteral("UUUU"));
        input[0].reasoning = QStringLiteral("r");
        input[0].createdAt = 42;
        const auto pruned = pruneOldImages(input);
        QCOMPARE(pruned.size(), 4);
        // Apart from the images the message has to be equal, including the reasoning and the time
        // set above.
        QCOMPARE(pruned[0], input[0].withImages({}));
        QCOMPARE(pruned[0].content, QStringLiteral("text 1 ")); // not trimmed
    }
};

QTEST_GUILESS_MAIN(TestImageWindow)
#include "tst_image_window.moc"
