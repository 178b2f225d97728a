#pragma once
// Stand-in for the date Organizer until it lands: what the window calls when it
// builds the tab, applies a folder and picks a date.
#include "ops/ui_signals.h"
#include "ui/shell/seam_placeholder.h"

#include <QLineEdit>
#include <QVariant>
#include <QVariantList>

namespace tidyfold::seams {

class OrganizerStandIn : public StandIn {
public:
    using StandIn::StandIn;
    QString tab_key() const override { return QStringLiteral("organizer"); }
    QString tab_title() const override { return QStringLiteral("Organizer"); }
    bool shows_media_browser() const override { return false; }
    void connect_signals() override
    {
        if (m_context.signals)
            QObject::connect(m_context.signals, &UISignals::organizer_done, m_context.window,
                             [this](const QVariant &r) { _on_organizer_done(r); });
    }
    void reset_all(bool) override { ++resets; }
    void library_root_changed(const QString &folder) override
    {
        if (organizer_parent_edit)
            organizer_parent_edit->setText(folder);
    }
    void sync_enabled_states() override { _sync_organizer_move_button(); }

    void _sync_organizer_move_button() {}
    void _on_organizer_done(const QVariant &) {}

    QVariantList organizer_rule_rows;
    QLineEdit *organizer_parent_edit = nullptr;
};

}  // namespace tidyfold::seams
