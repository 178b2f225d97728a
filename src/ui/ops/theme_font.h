#pragma once
// The program's font family: the theme's own where it is installed, else the
// first installed fallback of the Linux desktops. Every widget that sets or
// measures a font by family asks here, so measuring and drawing agree.
#include <QString>
#include <QStringList>

namespace tidyfold {

inline const QString THEME_FONT_FAMILY = QStringLiteral("Trebuchet MS");
// The theme's family first, then the fallbacks, in order of preference.
inline const QStringList THEME_FONT_FAMILIES{THEME_FONT_FAMILY, QStringLiteral("DejaVu Sans"),
                                             QStringLiteral("Liberation Sans"), QStringLiteral("Noto Sans")};

// The first family of THEME_FONT_FAMILIES among `installed` (the font
// database's families when empty); the system's general font when none is.
QString theme_font_family(const QStringList &installed = {});

}  // namespace tidyfold
