/*
 * Supplies the fixed wording, the sizes and the stateless helpers that keep the tab's sources in
 * step. Result kinds are plain strings with two valid values, and the helpers treat anything other
 * than "group" as individual.
 */
#pragma once
// Texts, sizes and small helpers shared by the People Finder's files
// (people_finder.cpp, people_finder_state.cpp, people_finder_scan.cpp).
#include "people/face_pipeline.h"

#include <QFileInfo>
#include <QString>

namespace tidyfold::people_finder_parts {

inline const QString PEOPLE_LABEL = QStringLiteral("People Finder");
inline const QString SIMILARITY_TOOLTIP = QStringLiteral("Higher means stricter matching. Lower means more forgiving matching.");
inline const QString EXACT_GROUP_TOOLTIP =
    QStringLiteral("Only group photos containing just the reference people, with no extra faces.");
inline const QString COPY_NEEDS_RESULTS = QStringLiteral("Run People Finder first so there are results to copy.");
inline const QString REFERENCE_FILTER = QStringLiteral("Images (*.jpg *.jpeg *.png *.bmp *.webp *.tif *.tiff *.gif)");
// Limits only what the browser is handed at once; the hit lists stay whole and copying is not
// capped.
inline constexpr int PEOPLE_BROWSER_CAP = 5000;
inline constexpr int REFERENCE_ICON_W = 118;
inline constexpr int REFERENCE_ICON_H = 92;
inline constexpr int REFERENCE_GRID_W = 176;
inline constexpr int REFERENCE_GRID_H = 148;

// The match is exact: "Group" gives "individual", so free-form text must be trimmed and
// lower-cased first.
inline QString kind_of(const QString &kind) { return kind == QLatin1String("group") ? kind : QStringLiteral("individual"); }

inline QString kind_label(const QString &kind)
{
    return kind == QLatin1String("group") ? QStringLiteral("Group Photos") : QStringLiteral("Individual Photos");
}

// index is zero-based: a blank name at index 0 reads "Person 1".
inline QString display_name(const PeopleProfile &person, int index)
{
    const QString name = person.name.trimmed();
    return name.isEmpty() ? QStringLiteral("Person %1").arg(index + 1) : name;
}

inline bool exists_on_disk(const QString &path) { return !path.isEmpty() && QFileInfo::exists(path); }

}  // namespace tidyfold::people_finder_parts
