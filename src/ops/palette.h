#pragma once
// The palette colours this folder draws with.
// TODO(app constants): use the program-wide palette of app/constants.h once it is in main.
#include <QString>

namespace tidyfold::ops_palette {

inline const QString ACCENT_COLOR = QStringLiteral("#8B5A2B");
inline const QString ACCENT_DARK = QStringLiteral("#4E342E");
inline const QString INFO_PURPLE = QStringLiteral("#7B1FA2");
inline const QString PANEL_COLOR = QStringLiteral("#FFF8F0");

}  // namespace tidyfold::ops_palette

namespace tidyfold {
using ops_palette::ACCENT_COLOR;
using ops_palette::ACCENT_DARK;
using ops_palette::INFO_PURPLE;
using ops_palette::PANEL_COLOR;
}  // namespace tidyfold
