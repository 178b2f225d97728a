#pragma once
// The window-wide look: one style sheet in the program's palette and the
// window font. Builders give widgets an objectName or the buttonTier property,
// never colors; the look lives here.
#include <QString>
#include "ui/ops/theme_font.h"

class QWidget;

namespace tidyfold {

inline constexpr int THEME_FONT_POINT_SIZE = 10;

// The style sheet text, palette constants filled in.
QString theme_style_sheet();

// Sets the font and the style sheet on the window.
void apply_theme_to(QWidget *window);

}  // namespace tidyfold
