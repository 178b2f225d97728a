#pragma once
// The keys of the main window's tab pages, in one table: a feature names its
// page with one, operations are registered under the key of the tab they run
// for, and the media browser keeps one list and selection per key.
#include <QString>

namespace tidyfold {

inline const QString SORTING_TAB_KEY = QStringLiteral("sorting");
inline const QString ORGANIZER_TAB_KEY = QStringLiteral("organizer");
inline const QString DUPLICATES_TAB_KEY = QStringLiteral("duplicates");
inline const QString SIMILAR_TAB_KEY = QStringLiteral("similar");
inline const QString PEOPLE_TAB_KEY = QStringLiteral("people");
inline const QString ADVANCED_TAB_KEY = QStringLiteral("advanced");

}  // namespace tidyfold
