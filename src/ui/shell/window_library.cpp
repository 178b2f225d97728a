// Choosing the library folder (folder dialog, drag and drop, the folder
// restored at start-up), applying it to the whole window and refreshing it.
#include "ui/shell/tidyfold_window.h"

#include "app/constants.h"
#include "app/settings.h"
#include "ui/ops/message_boxes.h"
#include "ui/ops/operations.h"
#include "ops/ui_signals.h"
#include "ui/browser/folder_drop_zone.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>

namespace tidyfold {

namespace {
// The empty string is refused before the disk is asked. A symbolic link that leads to a folder
// counts as a folder, because isDir follows links.
bool is_existing_folder(const QString &path) { return !path.isEmpty() && QFileInfo(path).isDir(); }
}  // namespace

// Gives the folder dialog a place to open when no library is set yet. The system's own pictures
// location comes first, then "Pictures" under the home folder, then the home folder itself. With
// neither of the first two on disk, a home of /home/x is returned as it is.
QString TidyfoldWindow::_default_scan_root()
{
    const QString home = QDir::homePath();
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    const QString fallback = QDir(home).filePath(QStringLiteral("Pictures"));
    return QFileInfo(fallback).isDir() ? fallback : home;
}

void TidyfoldWindow::pick_scan_root()
{
    const QString current = library_root();
    const QString start = current.isEmpty() ? _default_scan_root() : current;
    const QString caption = QStringLiteral("Choose library root");
    // A chooser passed in through the options replaces the Qt dialog and gets the same caption and
    // start folder. Either way, an empty answer means the dialog was cancelled, and the library
    // stays as it was.
    const QString chosen = m_options.choose_folder ? m_options.choose_folder(this, caption, start)
                                                   : QFileDialog::getExistingDirectory(this, caption, start);
    if (!chosen.isEmpty())
        _set_scan_root(chosen);
}

// Returns the sentence to show the user, or an empty string when the folder may change. The
// recurring run is tested first, so its more specific text wins when both conditions hold.
QString TidyfoldWindow::_folder_change_blocked_by_operation() const
{
    if (recurring && recurring->recurring_run_in_progress())
        return QStringLiteral(
            "Recurring operation is in progress. Wait for it to finish before changing the library folder.");
    if (ops && ops->any_operation())
        return QStringLiteral("Operation is in progress. Wait for it to finish before changing the library folder.");
    return {};
}

// The saved library folder is not there at start (its drive may not be mounted
// yet): the choice is kept, the landing page says so.
void TidyfoldWindow::_show_library_unreachable(const QString &folder)
{
    const QString text = QStringLiteral("The library folder %1 is not reachable. Connect its drive and open it "
                                        "again, or choose another folder.")
                             .arg(QDir::toNativeSeparators(folder));
    if (m_library_unreachable_note) {
        m_library_unreachable_note->setText(text);
        m_library_unreachable_note->show();
    }
    // The text also goes to the log, so it is reported even when the landing page has no note
    // label.
    Q_EMIT signals->log(text, QStringLiteral("#8A6A50"));
}

// Folder choices from the dialog and from a drop both end here. A path that is not an existing
// folder is dropped without a message, so callers that want to tell the user must check first, as
// _handle_dropped_folder does.
void TidyfoldWindow::_set_scan_root(const QString &requested)
{
    // Both paths go through the same normalisation because the checks below compare them as plain
    // strings.
    const QString current = _normal_path_form(library_root());
    const QString folder = _normal_path_form(requested);
    if (!is_existing_folder(folder))
        return;

    const QString blocked = _folder_change_blocked_by_operation();
    // Applying the current folder again is allowed during an operation; a first choice or a real
    // change is not. With "/a" as the library, "/a" passes, while "/b" is refused with a message
    // shown for five seconds.
    if (!blocked.isEmpty() && (current.isEmpty() || current != folder)) {
        statusBar()->showMessage(blocked, 5000);
        Q_EMIT signals->log(blocked, QStringLiteral("#8A6A50"));
        return;
    }

    // Exact comparison: on this file system "/x/Photos" and "/x/photos" are two folders.
    if (!current.isEmpty() && current != folder)
        reset_all_state(true);

    // From here the order matters: the field, the saved setting and the scan caches already belong
    // to the new folder when the features are told about it.
    root_edit->setText(folder);
    if (m_library_unreachable_note)
        m_library_unreachable_note->hide();
    settings->settings()[LAST_SCAN_ROOT_SETTINGS_KEY.toStdString()] = folder.toStdString();
    _save_settings();
    catalog->_invalidate_scan_caches();
    for (const auto &f : m_features)
        f->library_root_changed(folder);
    _set_library_root_hint_text(folder);
    library_root_bar->show();
    _reveal_loaded_ui();
    _log(QStringLiteral("Scan root set to: ") + folder, COLOR_NOTE);
}

// The label text holds markup, so the path is escaped; a folder named "a<b>" would otherwise have
// its last part read as a tag.
void TidyfoldWindow::_set_library_root_hint_text(const QString &folder)
{
    if (library_root_hint)
        library_root_hint->setText(QStringLiteral("<b>Library folder:</b> ") + _escape_html(folder.trimmed()));
}

void TidyfoldWindow::_library_root_went_away(const QString &folder)
{
    // The header and the chart stop presenting the vanished folder as the library.
    if (library_root_hint)
        library_root_hint->setText(QStringLiteral("<b>Library folder not found:</b> ") + _escape_html(folder.trimmed()));
    _refresh_library_state();
}

// Leaves the landing page for the loaded one. It also copes with an empty library root: the page
// is shown, but the bar with the folder name stays hidden.
void TidyfoldWindow::_reveal_loaded_ui()
{
    const QString folder = library_root();
    _set_library_root_hint_text(folder);
    library_root_bar->setVisible(!folder.isEmpty());
    statusBar()->show();
    content_stack->setCurrentWidget(loaded_page);
}

void TidyfoldWindow::refresh_library()
{
    // Without a usable library root nothing is refreshed, and no "refreshed" message is given.
    if (!_require_scan_root(*context, library_root()))
        return;
    _refresh_library_state();
    // The folder is there (again): the header stops saying it was not found.
    _set_library_root_hint_text(library_root());
    Q_EMIT signals->status(QStringLiteral("Library refreshed"), 0);
    _log(QStringLiteral("Library refreshed. Disk usage and the next scan will rebuild from the current files."),
         COLOR_NOTE);
}

void TidyfoldWindow::_refresh_library_state()
{
    // The caches go first, so the features do not rebuild from scan data gathered before the
    // refresh.
    catalog->_invalidate_scan_caches();
    for (const auto &f : m_features)
        f->library_refreshed();
}

// Returns true only when the features were refreshed. In the other two cases the scan caches are
// still dropped, because files may have changed, but the features' results are left alone. An
// empty completed_root is taken to mean the current library; a run on "/a" while "/b" is open
// gives false.
bool TidyfoldWindow::_refresh_library_after_recurring_operation(const QString &completed_root)
{
    const QString current = library_root();
    if (!is_existing_folder(current)) {
        catalog->_invalidate_scan_caches();
        return false;
    }
    const QString run_root = completed_root.trimmed();
    // Letter case counts: another folder's run leaves this library's state alone.
    if (!run_root.isEmpty() && _normal_path_form(run_root) != _normal_path_form(current)) {
        catalog->_invalidate_scan_caches();
        return false;
    }
    _refresh_library_state();
    _set_library_root_hint_text(current);
    _log(QStringLiteral("Library refreshed automatically after the recurring operation."), COLOR_NOTE);
    return true;
}

void TidyfoldWindow::_handle_dropped_folder(const QString &folder)
{
    // Checked here because _set_scan_root would return silently and the user would see no reaction
    // to the drop.
    if (!is_existing_folder(folder.trimmed())) {
        _show_error(this, QStringLiteral("Invalid folder"), QStringLiteral("Drop a valid folder to continue."));
        return;
    }
    _set_scan_root(folder);
}

void TidyfoldWindow::dragEnterEvent(QDragEnterEvent *event)
{
    // Qt sends the later move and drop events only to a widget that accepted the enter event.
    if (!_first_dropped_folder(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TidyfoldWindow::dragMoveEvent(QDragMoveEvent *event)
{
    // Each move event carries its own acceptance, so the test is repeated here.
    if (!_first_dropped_folder(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TidyfoldWindow::dropEvent(QDropEvent *event)
{
    const QString folder = _first_dropped_folder(event->mimeData());
    if (folder.isEmpty()) {
        event->ignore();
        return;
    }
    // The drop is accepted afterwards whatever came of it: a refusal because of a running
    // operation, or an invalid folder, has been reported to the user by then.
    _handle_dropped_folder(folder);
    event->acceptProposedAction();
}

}  // namespace tidyfold
