#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tavi {

// A line icon drawn by name on a 24-unit grid, outlined or filled, in one colour. Names: chat, memory,
// skills, settings, trash, close, error, check, clock, download, bookmark, search, globe, swap, chevron,
// plus, send, stop, broken, more, think, refresh, copy, folder, edit, key, info.
class TaviIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool filled READ filled WRITE setFilled NOTIFY filledChanged)

public:
    explicit TaviIcon(QQuickItem* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    bool filled() const { return m_filled; }
    void setFilled(bool filled);
    void paint(QPainter* painter) override;

    static QStringList names();

Q_SIGNALS:
    void nameChanged();
    void colorChanged();
    void filledChanged();

private:
    QString m_name;
    QColor m_color = Qt::black;
    bool m_filled = false;
};

} // namespace tavi
