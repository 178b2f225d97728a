#pragma once
// The texts that report a finished or stopped Organizer run. Pure.
#include "organizer/organizer_worker.h"

#include <QString>
#include <QStringList>
#include <QVariant>

namespace tidyfold {

// The run's record from what the runner delivered: an OrganizerRunResult, or a
// plain map (the runner's {cancelled: true} after a failure during a stop);
// missing keys read as zero, false or empty.
OrganizerRunResult _organizer_result_from_variant(const QVariant &value);

struct OrganizerDoneTexts {
    QString title;        // "Organizer Complete" or "Organizer Stopped"
    QString result_line;  // "Results: organized | ..." for the dashboard and the log
    QString message;      // the information box's text
    QString log_color;   // green without errors, red with
};

OrganizerDoneTexts _organizer_done_texts(const OrganizerRunResult &result);

}  // namespace tidyfold
