/*
 * Passes text to and from the system clipboard; without one, setting does nothing and reading
 * gives an empty string.
 */
#include "clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tavi {

void Clipboard::setText(const QString& text) {
    if (QClipboard* board = QGuiApplication::clipboard())
        board->setText(text);
}

QString Clipboard::text() {
    QClipboard* board = QGuiApplication::clipboard();
    return board ? board->text() : QString();
}

} // namespace tavi
