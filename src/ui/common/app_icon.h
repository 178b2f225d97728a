#pragma once
// The application icon: an emblem painted by the program itself, so that no
// file is needed to show it. The shield icon files (beside the program in
// "icons", and compiled in as resources) stand behind the drawing and are read
// only when the drawing comes out null.
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace tidyfold {

// The 256 by 256 emblem: a rounded tan tile, an outlined arrow pointing down
// and three bars that shorten towards the bottom.
QIcon _build_fallback_app_icon();

// The icon of every window, dialog, message box and the notification area.
// Each call returns a new icon.
QIcon app_icon();

// Registers the compiled-in icon files (":/icons/..."), the theme's ticks and
// arrows among them. Safe to call any number of times.
void ensure_icon_resources();

// The icon as a square pixmap of size by size pixels, or a null pixmap when no
// source gives one.
QPixmap app_icon_pixmap(int size);

// Where the shield icon files are looked for, in order: the "icons" folder
// beside the program, then the compiled-in resources.
QStringList app_icon_svg_candidates();
QStringList app_icon_ico_candidates();

}  // namespace tidyfold
