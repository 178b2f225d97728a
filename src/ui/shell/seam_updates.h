/*
 * Hooks the two update signals and a start-up check to handlers that do nothing, so the window can
 * call this feature as it would a built one.
 */
#pragma once
// Stand-in for updates, support and about until they land: the header buttons'
// handlers, the start-up check and the done handlers.
#include "ops/ui_signals.h"
#include "ui/shell/seam_placeholder.h"

#include <QString>
#include <QTimer>
#include <QVariant>
#include <optional>

namespace tidyfold::seams {

class UpdatesStandIn : public StandIn {
public:
    using StandIn::StandIn;
    void connect_signals() override
    {
        // Without a signal hub there is nothing to connect to, and the feature simply gets no done
        // signals.
        if (!m_context.signals)
            return;
        QObject::connect(m_context.signals, &UISignals::update_check_done, m_context.window,
                         [this](const QVariant &r) { _on_update_check_done(r); });
        QObject::connect(m_context.signals, &UISignals::update_download_done, m_context.window,
                         [this](const QVariant &r) { _on_update_download_done(r); });
    }
    // A zero delay does not run the check at once: it waits until control is back in the event
    // loop, so start() returns first.
    void start() override { QTimer::singleShot(0, m_context.window, [this] { _auto_check_updates(); }); }

    void _auto_check_updates() {}
    void show_update_info() {}
    void show_how_to_use() {}
    void show_about() {}
    void show_contact() {}
    void _on_update_check_done(const QVariant &) {}
    void _on_update_download_done(const QVariant &) {}

    bool _update_check_in_progress = false;
    bool _startup_update_check_done = false;
    bool _startup_update_prompt_superseded = false;
    bool _update_download_in_progress = false;
    std::optional<QString> _update_download_path;
};

}  // namespace tidyfold::seams
