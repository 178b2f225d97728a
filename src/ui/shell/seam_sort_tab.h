#pragma once
// Stand-in for the Sort tab and the sort engine's window-side handlers
// (subsystems 7 and 8) until they land: what the main window calls when it
// builds the Sorting tab, applies a library folder, resets and shows itself.
#include "ui/shell/seam_placeholder.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace tidyfold::seams {

using LibraryUsageRecord = QVariantMap;

inline LibraryUsageRecord zero_library_usage()
{
    return LibraryUsageRecord{{QStringLiteral("images"), 0}, {QStringLiteral("videos"), 0},
                              {QStringLiteral("other"), 0}};
}

class SortTab {
public:
    void _build_library_tab(QWidget *tab_library) { build_placeholder_page(tab_library, QStringLiteral("Sorting")); }
    void _refresh_sort_disk_space_async()
    {
        ++_sort_disk_space_token;
        _sort_disk_space_current = zero_library_usage();
        _sort_disk_space_before.reset();
        _sort_disk_space_after.reset();
    }
    void _on_sort_disk_space_done(const QVariant &) {}
    void _update_sort_disk_space_chart(const QString & = QString()) {}
    void _sync_sort_compression_panel_heights() {}
    void _on_sort_done(const QVariant &) {}

    int _sort_disk_space_token = 0;
    LibraryUsageRecord _sort_disk_space_current = zero_library_usage();
    std::optional<LibraryUsageRecord> _sort_disk_space_before;
    std::optional<LibraryUsageRecord> _sort_disk_space_after;
};

}  // namespace tidyfold::seams
