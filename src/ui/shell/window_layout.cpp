// The widget tree of the main window: header, landing page, loaded page with
// the folder bar, the tabs and the media browser, and the status bar.
#include "ui/shell/tidyfold_window.h"

#include "app/constants.h"
#include "app/tab_keys.h"
#include "ui/ops/operations.h"
#include "ui/browser/folder_drop_zone.h"
#include "ui/browser/media_browser.h"
#include "ui/common/app_icon.h"
#include "ui/common/wheel_guard.h"
#include "ui/ops/post_sort_loading.h"
#include "ui/shell/theme.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

namespace tidyfold {

namespace {

// A tab page's scroll area. It follows the focus as the keyboard moves it,
// but not when a focused button is disabled (a scan or a reset starting) and
// hands the focus to the next widget, often the results tree far below: the
// page would jump away from the buttons the user just pressed.
class TabScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    bool focusNextPrevChild(bool next) override
    {
        const QWidget *before = QApplication::focusWidget();
        if (before && !before->isEnabled())
            return QWidget::focusNextPrevChild(next);
        return QScrollArea::focusNextPrevChild(next);
    }
};

// A tab page's content as its scroll area measures it. A label that wraps its
// text would make the scroll area ask for the height every widget prefers,
// and scroll although each has the room it needs. The content asks only for
// its widgets' minimum heights at the width it gets while those fit the room
// shown; a strip that comes up short by no more than its bottom margin takes
// those pixels from its spacing instead of showing a scroll bar for them.
// When the page has to scroll all the same, every widget gets the height it
// prefers, as before.
class TabScrollContent : public QWidget {
public:
    using QWidget::QWidget;

    QSize minimumSizeHint() const override
    {
        QSize size = QWidget::minimumSizeHint();
        if (const QLayout *l = layout())
            size.setHeight(qMax(0, size.height() - l->contentsMargins().bottom()));
        return size;
    }

    int heightForWidth(int width) const override
    {
        const QLayout *l = layout();
        if (!l || !l->hasHeightForWidth())
            return QWidget::heightForWidth(width);
        const int least = qMax(0, l->totalMinimumHeightForWidth(width) - l->contentsMargins().bottom());
        const QWidget *room = parentWidget();  // the scroll area's viewport
        if (room && least > room->height())
            return QWidget::heightForWidth(width);
        return least;
    }
};

// The recurring schedule's one-line status beside the header's buttons,
// hidden until there is a schedule.
QLabel *make_recurring_status_label()
{
    auto *label = new QLabel;
    label->setObjectName(QStringLiteral("tabDescription"));
    label->setWordWrap(false);
    // A minimum width of 0 would let the layout fall back on the text's full
    // width and push the window past the screen; 1 lets the line be clipped.
    label->setMinimumWidth(1);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    label->hide();
    return label;
}

// The bar above the tabs that names the loaded library, with its two buttons.
struct FolderBar {
    QWidget *bar = nullptr;
    QLabel *hint = nullptr;
    QPushButton *change_folder = nullptr;
    QPushButton *refresh_library = nullptr;
};

FolderBar make_folder_bar()
{
    FolderBar f;
    f.bar = new QWidget;
    f.bar->setObjectName(QStringLiteral("folderSummaryBar"));
    f.bar->setFixedHeight(52);
    f.bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    f.bar->hide();
    auto *row = new QHBoxLayout(f.bar);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(12);
    f.hint = new QLabel;
    f.hint->setObjectName(QStringLiteral("folderSummaryText"));
    f.hint->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    f.change_folder = new QPushButton(QStringLiteral("Change Folder"));
    f.change_folder->setObjectName(QStringLiteral("changeFolderBtn"));
    f.refresh_library = new QPushButton(QStringLiteral("Refresh Library"));
    f.refresh_library->setObjectName(QStringLiteral("refreshLibraryBtn"));
    f.refresh_library->setToolTip(
        QStringLiteral("Refreshes the file list so new, moved, or deleted files are included in the next scan."));
    row->addWidget(f.hint, 1);
    row->addWidget(f.refresh_library);
    row->addWidget(f.change_folder);
    return f;
}

QProgressBar *make_progress_bar()
{
    auto *bar = new QProgressBar;
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(true);
    bar->setFormat(QStringLiteral("%p%"));
    bar->setAlignment(Qt::AlignCenter);
    bar->setFixedHeight(12);
    bar->setMinimumWidth(320);
    return bar;
}

// The status bar: the progress and the Stop button, hidden while idle.
QStatusBar *make_status_bar(QProgressBar *progress, QPushButton *stop)
{
    auto *status = new QStatusBar;
    status->setSizeGripEnabled(false);
    status->addPermanentWidget(progress, 1);
    status->addPermanentWidget(stop);
    return status;
}

}  // namespace

void TidyfoldWindow::_build_ui()
{
    auto *root = new QWidget;
    setCentralWidget(root);
    auto *outer = new QVBoxLayout(root);
    outer->setContentsMargins(10, 8, 10, 10);
    outer->setSpacing(10);

    root_edit = new QLineEdit(this);
    root_edit->hide();

    header_icon = new QLabel;
    header_icon->setObjectName(QStringLiteral("appIcon"));
    header_icon->setPixmap(_app_icon_pixmap(28));
    header_icon->setAlignment(Qt::AlignCenter);
    lbl_app_title = new QLabel(APP_NAME);
    lbl_app_title->setObjectName(QStringLiteral("appTitle"));
    btn_recurring = new QPushButton(QStringLiteral("Recurrences"));
    btn_recurring->setToolTip(QStringLiteral("View and edit the saved recurring Sort or Compress Only schedule."));
    btn_update = new QPushButton(QStringLiteral("Check Updates"));
    btn_help = new QPushButton(QStringLiteral("Help"));
    btn_about = new QPushButton(QStringLiteral("About"));
    btn_contact = new QPushButton(QStringLiteral("Contact"));
    recurring_operation_status = make_recurring_status_label();
    RecurringHooks &recurring_hooks = recurring->hooks();
    recurring_hooks.btn_recurring = btn_recurring;
    recurring_hooks.btn_help = btn_help;
    recurring_hooks.btn_about = btn_about;
    recurring_hooks.btn_contact = btn_contact;
    recurring_hooks.recurring_operation_status = recurring_operation_status;

    connect(btn_recurring, &QPushButton::clicked, this, [this] { recurring->show_recurring_operation_dialog(); });
    connect(btn_update, &QPushButton::clicked, this, [this] { updates->show_update_info(); });
    connect(btn_help, &QPushButton::clicked, this, [this] { updates->show_how_to_use(); });
    connect(btn_about, &QPushButton::clicked, this, [this] { updates->show_about(); });
    connect(btn_contact, &QPushButton::clicked, this, [this] { updates->show_contact(); });

    outer->addWidget(_build_header());

    content_stack = new QStackedWidget;
    outer->addWidget(content_stack, 1);

    landing_page = _build_landing_page();
    content_stack->addWidget(landing_page);

    loaded_page = new QWidget;
    recurring_hooks.loaded_page = loaded_page;
    auto *loaded_outer = new QVBoxLayout(loaded_page);
    loaded_outer->setContentsMargins(0, 0, 0, 0);
    loaded_outer->setSpacing(10);

    const FolderBar folder_bar = make_folder_bar();
    library_root_bar = folder_bar.bar;
    library_root_hint = folder_bar.hint;
    change_folder_btn = folder_bar.change_folder;
    refresh_library_btn = folder_bar.refresh_library;
    connect(change_folder_btn, &QPushButton::clicked, this, [this] { pick_scan_root(); });
    connect(refresh_library_btn, &QPushButton::clicked, this, [this] { refresh_library(); });
    loaded_outer->addWidget(library_root_bar);

    tabs = new QTabWidget;
    tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    loaded_outer->addWidget(tabs);

    // The dashboard page is built and written to, but never one of the tabs.
    tab_dashboard = new QWidget(this);
    tab_dashboard->hide();
    cleanup->_build_dashboard_tab(tab_dashboard);
    sort->set_btn_recurring(btn_recurring);
    updates->set_btn_update(btn_update);
    _build_feature_tabs();
    media_browser->set_tabs(tabs);
    // Connected after the pages are in, so adding them runs no handler.
    connect(tabs, &QTabWidget::currentChanged, this, [this](int index) { _on_tab_changed(index); });

    // After the People Finder tab, whose result bar the panel takes in.
    media_browser->_build_media_browser(loaded_outer, people->results_tabbar());

    log_box = new QTextEdit(this);
    log_box->setReadOnly(true);
    log_box->hide();

    _on_tab_changed(tabs->currentIndex());

    content_stack->addWidget(loaded_page);
    content_stack->setCurrentWidget(landing_page);

    std::tie(global_loading_overlay, global_loading_block) = post_sort_loading->_build_global_loading_overlay(root);
    post_sort_loading->_update_global_loading_overlay_geometry();

    progress = make_progress_bar();

    status_text = new QLabel(QStringLiteral("Ready"), this);
    status_text->hide();

    status_stop_btn = new QPushButton(QStringLiteral("Stop"));
    status_stop_btn->setEnabled(false);
    status_stop_btn->setFixedHeight(30);
    connect(status_stop_btn, &QPushButton::clicked, this, [this] { ops->stop_current_operation(); });

    QStatusBar *status = make_status_bar(progress, status_stop_btn);
    setStatusBar(status);
    status->hide();

    ops->set_status_widgets(log_box, status_text, progress, status_stop_btn);
    ops->set_lock_widgets(loaded_page, tabs, root, status);
    ops->set_current_tab_key_hook(
        [this] { return tabs ? media_browser->_browser_key_for_tab(tabs->currentWidget()) : QString(); });

    apply_theme();
}

void TidyfoldWindow::_build_feature_tabs()
{
    for (const auto &f : m_features) {
        const QString key = f->tab_key();
        if (key.isEmpty())
            continue;
        auto *page = new QWidget;
        f->build_tab(_scrolling_tab_content(page));
        // The page scrolls: its settings take the wheel only once focused.
        _guard_wheels_in(page);
        tabs->addTab(page, f->tab_title());
        m_page_features.insert(page, f.get());
        media_browser->register_tab_page(page, key);
        Feature *feature = f.get();
        media_browser->set_delete_refresh(key, [this, feature](const QStringList &deleted, const QString &current) {
            if (!feature->refresh_after_delete(deleted, current))
                media_browser->keep_existing_browser_paths();
        });
    }
    const auto page_of = [this](const QString &key) {
        for (auto it = m_page_features.cbegin(); it != m_page_features.cend(); ++it)
            if (it.value()->tab_key() == key)
                return it.key();
        return static_cast<QWidget *>(nullptr);
    };
    tab_library = page_of(SORTING_TAB_KEY);
    tab_organizer = page_of(ORGANIZER_TAB_KEY);
    tab_duplicates = page_of(DUPLICATES_TAB_KEY);
    tab_similar = page_of(SIMILAR_TAB_KEY);
    tab_people = page_of(PEOPLE_TAB_KEY);
    tab_advanced = page_of(ADVANCED_TAB_KEY);
}

QWidget *TidyfoldWindow::_scrolling_tab_content(QWidget *page)
{
    // On a small screen a tab's controls do not fit the room the tabs get: the
    // page scrolls instead of squeezing its widgets over each other.
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *scroll = new TabScrollArea(page);
    scroll->setObjectName(QStringLiteral("tabScrollArea"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new TabScrollContent;
    content->setObjectName(QStringLiteral("tabScrollContent"));
    scroll->setWidget(content);
    layout->addWidget(scroll);
    return content;
}

QWidget *TidyfoldWindow::_build_header()
{
    auto *header = new QWidget(this);
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(10);

    auto *status_slot = new QWidget(header);
    status_slot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *status_layout = new QHBoxLayout(status_slot);
    status_layout->setContentsMargins(18, 0, 18, 0);
    status_layout->setSpacing(0);
    status_layout->addWidget(recurring_operation_status);

    layout->addWidget(header_icon);
    layout->addWidget(lbl_app_title);
    layout->addWidget(status_slot, 1);
    layout->addWidget(btn_recurring);
    layout->addWidget(btn_update);
    layout->addWidget(btn_help);
    layout->addWidget(btn_about);
    layout->addWidget(btn_contact);
    return header;
}

QWidget *TidyfoldWindow::_build_landing_page()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 12, 8, 12);
    layout->setSpacing(0);
    drop_zone = new FolderDropZone(page, app_icon_pixmap(72));
    m_library_unreachable_note = new QLabel(page);
    m_library_unreachable_note->setObjectName(QStringLiteral("library_unreachable_note"));
    m_library_unreachable_note->setAlignment(Qt::AlignCenter);
    m_library_unreachable_note->setWordWrap(true);
    m_library_unreachable_note->setStyleSheet(QStringLiteral("color: #8A6A50; background: transparent; font-size: 14px; font-weight: 600;"));
    m_library_unreachable_note->hide();
    layout->addStretch(1);
    layout->addWidget(drop_zone, 0, Qt::AlignCenter);
    layout->addSpacing(12);
    layout->addWidget(m_library_unreachable_note);
    layout->addStretch(1);
    connect(drop_zone, &FolderDropZone::folderDropped, this,
            [this](const QString &folder) { _handle_dropped_folder(folder); });
    connect(drop_zone, &FolderDropZone::browseRequested, this, [this] { pick_scan_root(); });
    return page;
}

void TidyfoldWindow::apply_theme()
{
    apply_theme_to(this);
    // The progress text sits inside the bar: the bar is as tall as the font
    // needs, descenders included.
    if (progress)
        progress->setFixedHeight(std::max(12, QFontMetrics(font()).height() + 4));
}

}  // namespace tidyfold
