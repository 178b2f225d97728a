#pragma once
// Stand-in for the recurring operations until they land: the check timer the
// window arms, the header button's handler and the run flag that blocks folder
// changes.
#include "ui/shell/seam_placeholder.h"

#include <QLabel>
#include <QObject>
#include <QString>
#include <QTimer>
#include <nlohmann/json.hpp>

namespace tidyfold::seams {

class RecurringStandIn : public StandIn {
public:
    using StandIn::StandIn;
    // Arms the check timer once the window is built.
    void start() override { _initialize_recurring_operation(m_context.window); }

    // Creates and starts the 30-second check timer (owned by `window`), syncs
    // the header label and queues a first check after 1.5 seconds.
    void _initialize_recurring_operation(QObject *window)
    {
        _recurring_operation_timer = new QTimer(window);
        _recurring_operation_timer->setInterval(30000);
        QObject::connect(_recurring_operation_timer, &QTimer::timeout, window,
                         [this] { _check_recurring_operation(); });
        _recurring_operation_timer->start();
        _sync_recurring_operation_ui();
        QTimer::singleShot(1500, window, [this] { _check_recurring_operation(); });
    }
    void _check_recurring_operation() {}
    void _sync_recurring_operation_ui()
    {
        if (recurring_operation_status)
            recurring_operation_status->setVisible(!recurring_operation_status->text().isEmpty());
    }
    void show_recurring_operation_dialog() {}
    // The bookkeeping after a scheduled run: here only the run-in-progress flag.
    void _finish_recurring_operation(const nlohmann::ordered_json &) { _recurring_run_in_progress = false; }

    bool _recurring_run_in_progress = false;
    QString _recurring_run_due_iso;
    bool _recurring_editor_open = false;
    QTimer *_recurring_operation_timer = nullptr;
    QLabel *recurring_operation_status = nullptr;
};

}  // namespace tidyfold::seams
