/*
 * Walks the theme's families in order of preference, ignoring case, and returns the installed
 * spelling, falling back to the system's general font.
 */
#include "ui/ops/theme_font.h"

#include <QFontDatabase>

namespace tidyfold {

QString theme_font_family(const QStringList &installed)
{
    // Looked up once, on the first call even when `installed` is given, so fonts added later go
    // unseen until a restart.
    static const QString from_database = [] {
        const QStringList families = QFontDatabase::families();
        for (const QString &wanted : THEME_FONT_FAMILIES) {
            for (const QString &family : families) {
                if (family.compare(wanted, Qt::CaseInsensitive) == 0)
                    return family;
            }
        }
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    if (installed.isEmpty())
        return from_database;
    for (const QString &wanted : THEME_FONT_FAMILIES) {
        for (const QString &family : installed) {
            if (family.compare(wanted, Qt::CaseInsensitive) == 0)
                return family;
        }
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

}  // namespace tidyfold
