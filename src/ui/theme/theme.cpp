/*
 * Holds the colours, fonts and text scale that the QML screens share in one process-wide object.
 * The constructor reads the environment and the platform once; after that, only the palette
 * changes, through setDark(), which is called directly or by the application's event filter. A
 * change blends from m_from to m_to, and the getters read the current mix in m_now. Each new mix
 * is announced with paletteChanged.
 */
#include "theme.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>

namespace tavi {

namespace {

// Blends each channel, alpha included, on its own: t = 0 gives a, t = 1 gives b.
QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(
        float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
        float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// The first family of `wanted` that this machine has, else the last entry (a generic name).
QString firstInstalled(const QStringList& wanted) {
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : wanted) {
        // The match ignores case, and the spelling returned is the one from the wanted list.
        if (installed.contains(family, Qt::CaseInsensitive))
            return family;
    }
    return wanted.last();
}

// Set by the first create() and then reused; the application object is its parent.
Theme* g_theme = nullptr;

} // namespace

TaviColors TaviColors::light() {
    // The values fill the members by position, so they must follow the declaration order in
    // TaviColors. Swapping two would still compile and exchange their roles.
    return {QColor(0xF6F4EF),
            QColor(0xFFFEFB),
            QColor(0xFFFFFF),
            QColor(0x1D1C1A),
            QColor(0x5B5852),
            QColor(0x9A968D),
            QColor(0xE7E3DA),
            QColor(0xCDC8BC),
            QColor(0x23803F),
            QColor(0xE1F0E4),
            QColor(0x8A867D),
            QColor(0xC23B30),
            true};
}

TaviColors TaviColors::dark() {
    return {QColor(0x151513),
            QColor(0x1E1E1B),
            QColor(0x262623),
            QColor(0xEEEBE4),
            QColor(0xB3AFA6),
            QColor(0x78756E),
            QColor(0x302F2B),
            QColor(0x4A4843),
            QColor(0x62C47F),
            QColor(0x1F3526),
            QColor(0x8F8B83),
            QColor(0xF0745F),
            false};
}

TaviColors TaviColors::lerp(const TaviColors& o, double t) const {
    // Positional as well: the order here must match the member order.
    return {mix(page, o.page, t),         mix(card, o.card, t),
            mix(raised, o.raised, t),     mix(ink, o.ink, t),
            mix(inkSoft, o.inkSoft, t),   mix(inkFaint, o.inkFaint, t),
            mix(hairline, o.hairline, t), mix(outline, o.outline, t),
            mix(accent, o.accent, t),     mix(accentSoft, o.accentSoft, t),
            mix(muted, o.muted, t),       mix(danger, o.danger, t),
            t < 0.5 ? isLight : o.isLight};
}

Theme::Theme(QObject* parent)
    : QObject(parent) {
    m_sans = firstInstalled({QStringLiteral("Space Grotesk"), QStringLiteral("PingFang SC"),
                             QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Source Han Sans SC"),
                             QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"),
                             QStringLiteral("sans-serif")});
    m_mono = firstInstalled({QStringLiteral("JetBrains Mono"), QStringLiteral("Consolas"),
                             QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono CJK SC"),
                             QStringLiteral("monospace")});
    // The platform's text size against the usual default (9 pt on Windows, 10 pt elsewhere);
    // TAVI_TEXT_SCALE overrides it for tests and screenshots.
    bool scaleGiven = false;
    // An unset or non-numeric variable leaves scaleGiven false, so the platform's size decides.
    const double givenScale = qEnvironmentVariable("TAVI_TEXT_SCALE").toDouble(&scaleGiven);
#ifdef Q_OS_WIN
    const double usualPoints = 9.0;
#else
    const double usualPoints = 10.0;
#endif
    // This is -1 when the font is sized in pixels; the scale then falls back to 1.0.
    const double platformPoints = QGuiApplication::font().pointSizeF();
    // With a usual size of 10, a 12 pt font gives 1.2, while 15 pt gives 1.5 and is clamped to
    // 1.4.
    m_textScale = textScaleFor(scaleGiven           ? givenScale
                               : platformPoints > 0 ? platformPoints / usualPoints
                                                    : 1.0);

    const QByteArray pinnedScheme = qgetenv("TAVI_COLOR_SCHEME").toLower();
    // Values other than dark and light count as unset, and the system is asked.
    const bool dark = pinnedScheme == "dark" || (pinnedScheme != "light" && systemIsDark());
    // All three start equal, so the first change blends from the palette on display and setDark()
    // has a target to compare with.
    m_from = m_to = m_now = dark ? TaviColors::dark() : TaviColors::light();
    m_pinned = pinnedScheme == "dark" || pinnedScheme == "light";

    m_animation.setDuration(themeMs());
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The same control points as easeOut(); a spline curve has to end at (1, 1).
    curve.addCubicBezierSegment(QPointF(0.16, 1.0), QPointF(0.3, 1.0), QPointF(1.0, 1.0));
    m_animation.setEasingCurve(curve);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_now = m_from.lerp(m_to, v.toDouble());
        Q_EMIT paletteChanged();
    });
    if (!m_pinned && qApp)
        qApp->installEventFilter(this);
}

Theme* Theme::create(QQmlEngine*, QJSEngine*) {
    // One theme for every engine of the process; QML must not delete it.
    if (!g_theme)
        g_theme = new Theme(qApp);
    QJSEngine::setObjectOwnership(g_theme, QJSEngine::CppOwnership);
    return g_theme;
}

bool Theme::systemIsDark() {
    // Qt 6.4 has no colour-scheme hint: the platform palette's window colour tells.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

bool Theme::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application sees the events of its other objects too, hence the check on
    // watched.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !m_pinned)
        setDark(systemIsDark());
    return QObject::eventFilter(watched, event);
}

void Theme::setDark(bool dark, bool animate) {
    const TaviColors target = dark ? TaviColors::dark() : TaviColors::light();
    // While an animation runs, a call goes on even for the same target, so animate = false can
    // still finish it at once.
    if (target.isLight == m_to.isLight && m_animation.state() != QAbstractAnimation::Running)
        return;
    m_animation.stop();
    // Starting from the current mix keeps a reversal halfway through from jumping back to a full
    // palette.
    m_from = m_now;
    m_to = target;
    if (animate) {
        m_animation.start();
    } else {
        // Without the animation no valueChanged arrives, so the palette is set and announced here.
        m_now = m_to;
        Q_EMIT paletteChanged();
    }
}

void Theme::pinLight() {
    // Later palette events are ignored from here on, and the switch to light happens without a
    // blend.
    m_pinned = true;
    qApp->removeEventFilter(this);
    setDark(false, false);
}

} // namespace tavi
