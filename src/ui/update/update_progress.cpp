/*
 * Opens a busy dialog that stays up while other code works, and later takes the same dialog back
 * to close it and dispose of it.
 */
#include "ui/update/update_progress.h"

#include <QProgressDialog>

namespace tidyfold {

QProgressDialog *show_update_progress(QWidget *parent, const QString &app_name)
{
    // A range from 0 to 0 turns the bar into a moving busy indicator, as no progress figures
    // arrive.
    auto *dialog = new QProgressDialog(QStringLiteral("Downloading and verifying update..."), QString(), 0, 0, parent);
    dialog->setCancelButton(nullptr);
    dialog->setWindowTitle(app_name + QStringLiteral(" update"));
    if (parent)
        dialog->setWindowIcon(parent->windowIcon());
    dialog->setWindowModality(Qt::ApplicationModal);
    // Shown at once; by default this dialog waits some seconds first.
    dialog->setMinimumDuration(0);
    dialog->setStyleSheet(QStringLiteral(
        "QWidget { font-family: \"Trebuchet MS\"; font-size: 10pt; color: #4E342E; }"
        "QDialog { background: #FFF8F0; }"
        "QProgressBar { background: #F9F5EB; color: #4E342E; border: 1px solid #D7CCC8; border-radius: 6px; "
        "text-align: center; }"
        "QProgressBar::chunk { background: #8B5A2B; border-radius: 5px; }"));
    dialog->show();
    return dialog;
}

void close_update_progress(QProgressDialog *dialog)
{
    if (!dialog)
        return;
    dialog->close();
    dialog->deleteLater();
}

}  // namespace tidyfold
