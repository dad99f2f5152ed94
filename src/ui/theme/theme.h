#pragma once

#include <QColor>

#include <QObject>
#include <QVariantAnimation>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <algorithm>

class QQmlEngine;
class QJSEngine;

namespace tavi {

// The twelve colour roles of one palette, and whether it is the light one.
struct TaviColors {
    QColor page, card, raised, ink, inkSoft, inkFaint, hairline, outline, accent, accentSoft, muted, danger;
    bool isLight = true;

    static TaviColors light();
    static TaviColors dark();
    // Each colour interpolated linearly; the flag is this palette's below t = 0.5 and the other's from there.
    TaviColors lerp(const TaviColors& other, double t) const;
};

// The look every screen shares: the palette of the system's light or dark setting (animated over 200 ms when
// it changes), the font families, and the motion constants. TAVI_COLOR_SCHEME=dark|light pins the scheme.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor page READ page NOTIFY paletteChanged)
    Q_PROPERTY(QColor card READ card NOTIFY paletteChanged)
    Q_PROPERTY(QColor raised READ raised NOTIFY paletteChanged)
    Q_PROPERTY(QColor ink READ ink NOTIFY paletteChanged)
    Q_PROPERTY(QColor inkSoft READ inkSoft NOTIFY paletteChanged)
    Q_PROPERTY(QColor inkFaint READ inkFaint NOTIFY paletteChanged)
    Q_PROPERTY(QColor hairline READ hairline NOTIFY paletteChanged)
    Q_PROPERTY(QColor outline READ outline NOTIFY paletteChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY paletteChanged)
    Q_PROPERTY(QColor accentSoft READ accentSoft NOTIFY paletteChanged)
    Q_PROPERTY(QColor muted READ muted NOTIFY paletteChanged)
    Q_PROPERTY(QColor danger READ danger NOTIFY paletteChanged)
    Q_PROPERTY(bool isLight READ isLight NOTIFY paletteChanged)
    Q_PROPERTY(bool hasShadows READ isLight NOTIFY paletteChanged)
    Q_PROPERTY(QColor brand READ brand CONSTANT)
    Q_PROPERTY(QString appTitle READ appTitle CONSTANT)
    Q_PROPERTY(QColor onBrand READ onBrand CONSTANT)
    Q_PROPERTY(QString sansFamily READ sansFamily CONSTANT)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)
    Q_PROPERTY(int fast READ fast CONSTANT)
    Q_PROPERTY(int themeMs READ themeMs CONSTANT)
    Q_PROPERTY(int fold READ fold CONSTANT)
    Q_PROPERTY(QVariantList easeOut READ easeOut CONSTANT)
    Q_PROPERTY(bool pinned READ pinned CONSTANT)
    Q_PROPERTY(double textScale READ textScale CONSTANT)

public:
    // The one theme of the process (every engine shares it).
    static Theme* create(QQmlEngine* = nullptr, QJSEngine* = nullptr);

    const TaviColors& colors() const { return m_now; }
    QColor page() const { return m_now.page; }
    QColor card() const { return m_now.card; }
    QColor raised() const { return m_now.raised; }
    QColor ink() const { return m_now.ink; }
    QColor inkSoft() const { return m_now.inkSoft; }
    QColor inkFaint() const { return m_now.inkFaint; }
    QColor hairline() const { return m_now.hairline; }
    QColor outline() const { return m_now.outline; }
    QColor accent() const { return m_now.accent; }
    QColor accentSoft() const { return m_now.accentSoft; }
    QColor muted() const { return m_now.muted; }
    QColor danger() const { return m_now.danger; }
    bool isLight() const { return m_now.isLight; }
    static QColor brand() { return QColor(0x29, 0x86, 0x43); }
    // The name the window, the chat header and the about card show.
    static QString appTitle() { return QStringLiteral("pondle v5"); }
    static QColor onBrand() { return Qt::white; }
    QString sansFamily() const { return m_sans; }
    QString monoFamily() const { return m_mono; }
    static int fast() { return 180; }
    static int themeMs() { return 200; }
    static int fold() { return 240; }
    static QVariantList easeOut() { return {0.16, 1.0, 0.3, 1.0, 1.0, 1.0}; }
    bool pinned() const { return m_pinned; }
    // The system's text size relative to the usual one, applied up to at most 1.4.
    double textScale() const { return m_textScale; }
    static double textScaleFor(double systemScale) { return std::clamp(systemScale, 0.8, 1.4); }

    // Switches to the light or dark palette, animated unless `animate` is false.
    Q_INVOKABLE void setDark(bool dark, bool animate = true);
    // Light only and never follows the system (the start-up failure screen).
    Q_INVOKABLE void pinLight();

Q_SIGNALS:
    void paletteChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Not default-constructible, so QML takes the shared instance from create().
    explicit Theme(QObject* parent);
    static bool systemIsDark();

    TaviColors m_from;
    TaviColors m_to;
    TaviColors m_now;
    QVariantAnimation m_animation;
    QString m_sans;
    QString m_mono;
    bool m_pinned = false;
    double m_textScale = 1.0;
};

} // namespace tavi
