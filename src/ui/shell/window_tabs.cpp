// Tab switching, the reset of all in-memory state and the shared date pickers.
#include "ui/shell/tidyfold_window.h"

#include "app/constants.h"
#include "ui/ops/operations.h"
#include "ui/browser/media_browser.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

namespace tidyfold {

void TidyfoldWindow::_on_tab_changed(int index)
{
    ++_tab_change_count;
    QWidget *page = tabs ? tabs->widget(index) : nullptr;
    Feature *f = m_page_features.value(page);
    const bool browser_visible = !f || f->shows_media_browser();

    if (tabs) {
        const int max_height = f && f->tab_max_height() > 0 ? f->tab_max_height() : TAB_MAX_HEIGHT_DEFAULT;
        tabs->setMinimumHeight(tabs->tabBar()->sizeHint().height() + 8);
        if (!browser_visible) {
            tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            tabs->setMaximumHeight(QWIDGETSIZE_MAX);
        } else {
            tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
            tabs->setMaximumHeight(max_height);
        }
    }

    // Parks the outgoing tab's browser state, shows or hides the panel and its
    // tab-specific controls and brings in the incoming tab's state.
    media_browser->_on_tab_changed_browser(page);

    // The incoming tab's results are refreshed from disk.
    if (f)
        f->tab_shown();

    if (status_stop_btn)
        ops->_sync_status_stop_button();
}

void TidyfoldWindow::reset_all_state(bool preserve_people_references)
{
    for (const QString &tab_key : ops->_active_operations().keys())
        ops->stop_operation(tab_key);

    catalog->_invalidate_scan_caches();
    for (const auto &f : m_features)
        f->reset_all(preserve_people_references);
    media_browser->reset_browser_state();
    context->set_dashboard_result_line(QStringLiteral("Results: 0"));

    if (progress)
        progress->setValue(0);
    if (status_text)
        status_text->setText(QStringLiteral("Ready"));

    _log(preserve_people_references
             ? QStringLiteral("Library changed. In-memory scan results cleared; People Finder references were kept.")
             : QStringLiteral("Reset complete. In-memory scan state cleared."),
         COLOR_NOTE);
}

void TidyfoldWindow::_setup_date_picker(QDateEdit *date_edit) { date_pickers->_setup_date_picker(date_edit); }

}  // namespace tidyfold
