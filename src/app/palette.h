#pragma once
// The program's colour palette. Header-only, so that engines, dialogs and the
// main window can share it without linking any widget library.
#include <QString>

namespace tidyfold {

inline const QString ACCENT_COLOR = QStringLiteral("#8B5A2B");
inline const QString ACCENT_DARK = QStringLiteral("#4E342E");
inline const QString ACCENT_LIGHT = QStringLiteral("#D7CCC8");
inline const QString INFO_PURPLE = QStringLiteral("#7B1FA2");
inline const QString BG_COLOR = QStringLiteral("#F9F5EB");
inline const QString PANEL_COLOR = QStringLiteral("#FFF8F0");

}  // namespace tidyfold
