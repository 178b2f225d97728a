#pragma once
// Stand-in for updates, support and about (subsystem 15) until they land: the
// header buttons' handlers, the start-up check and the done handlers.
#include <QString>
#include <QVariant>
#include <optional>

namespace tidyfold::seams {

class Updates {
public:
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
