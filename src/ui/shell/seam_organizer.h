#pragma once
// Stand-in for the date Organizer tab (subsystem 14) until it lands: what the
// main window calls when it builds the tab, applies a folder and picks a date.
#include "ui/shell/seam_placeholder.h"

#include <QLineEdit>
#include <QVariant>
#include <QVariantList>

namespace tidyfold::seams {

class DateOrganizer {
public:
    void _build_organizer_tab(QWidget *page) { build_placeholder_page(page, QStringLiteral("Organizer")); }
    void _sync_organizer_move_button() {}
    void _on_organizer_done(const QVariant &) {}

    QVariantList organizer_rule_rows;
    QLineEdit *organizer_parent_edit = nullptr;
};

}  // namespace tidyfold::seams
