/*
 * Runs the library index as a worker job and reports how many records it produced. index_library
 * checks the folder, then gives run_worker the job and the signal that ends it. That signal comes
 * back to _on_index_done, which writes the dashboard line and a log entry.
 */
#include "ui/catalog/library_index_controller.h"

#include "app/constants.h"
#include "app/tab_keys.h"
#include "ui/ops/message_boxes.h"
#include "ui/ops/operations.h"
#include "ops/ui_signals.h"
#include "platform/file_status.h"

namespace tidyfold {

LibraryIndexController::LibraryIndexController(const WindowContext &context, std::shared_ptr<ScanCatalog> catalog,
                                               std::function<void(const QString &)> set_dashboard_result_line,
                                               QObject *parent)
    : QObject(parent), m_context(context), m_catalog(std::move(catalog)),
      m_set_dashboard_result_line(std::move(set_dashboard_result_line))
{
    if (m_context.signals)
        connect(m_context.signals, &UISignals::index_done, this, &LibraryIndexController::_on_index_done);
}

void LibraryIndexController::index_library()
{
    const QString folder = m_context.library_root ? m_context.library_root().trimmed() : QString();
    if (!_require_scan_root(m_context, folder))
        return;
    if (!m_context.ops)
        return;
    // The job captures the catalog and folder by value and not this, so it does not depend on the
    // controller's lifetime or on a later change of the library root.
    std::shared_ptr<ScanCatalog> catalog = m_catalog;
    m_context.ops->run_worker(
        QStringLiteral("Library indexing"),
        [catalog, folder](const CancelEvent &cancel) {
            return QVariant::fromValue(_library_index_worker(*catalog, folder, cancel));
        },
        &UISignals::index_done, SORTING_TAB_KEY);
}

void LibraryIndexController::_on_index_done(const QVariant &idx)
{
    // A variant holding another type yields an empty list, which is reported as 0.
    const qsizetype count = idx.value<LibraryIndexRecords>().size();
    if (m_set_dashboard_result_line)
        m_set_dashboard_result_line(library_index_result_line(count));
    if (m_context.signals)
        Q_EMIT m_context.signals->log(library_index_log_line(count), COLOR_SUCCESS);
}

}  // namespace tidyfold
