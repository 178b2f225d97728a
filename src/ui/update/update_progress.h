#pragma once
// The busy dialog shown while an update package is downloaded and verified:
// application-modal, a moving bar, no Cancel button. The caller owns it and
// decides when it closes.
#include <QString>

class QProgressDialog;
class QWidget;

namespace tidyfold {

// Opens the dialog as a child of parent, titled "<app_name> update", and
// returns at once (no local event loop).
QProgressDialog *show_update_progress(QWidget *parent, const QString &app_name);
// Closes the dialog and deletes it on the next turn of the event loop; null is
// a no-op. The caller clears its own pointer.
void close_update_progress(QProgressDialog *dialog);

}  // namespace tidyfold
