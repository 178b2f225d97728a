/*
 * Builds the tab that moves library files into target folders by date, and runs the move on a
 * worker. Each row is a shared object owned by one list; its widgets feed slots that correct the
 * date range, drop a stale browsed folder and then re-evaluate the Move button. A click turns the
 * rows into plain values, lets the planner accept or refuse them, and hands a worker to
 * Operations, whose result returns through the organizer_done signal. connect_signals must run for
 * that result to arrive. The list and the rows layout keep the same order.
 */
#include "ui/organizer/organizer_tab.h"

#include "app/tab_keys.h"
#include "catalog/scan_catalog.h"
#include "ui/ops/message_boxes.h"
#include "ui/ops/operations.h"
#include "ops/ui_signals.h"
#include "organizer/organizer_done_texts.h"
#include "organizer/organizer_paths.h"
#include "organizer/organizer_worker.h"
#include "platform/file_status.h"
#include "ui/common/date_picker_popups.h"
#include "ui/common/tab_description.h"
#include "ui/common/wheel_guard.h"

#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace tidyfold {

namespace {

// Stands for "no date": it is both the minimum and the starting value of each picker, so 1 January
// 1900 itself cannot be chosen as a filter date.
const QDate EMPTY_DATE(1900, 1, 1);
const QString TARGET_TOOLTIP = QStringLiteral("Type a new folder name, or use Browse to select an existing folder.");

bool is_folder(const QString &path) { return !path.isEmpty() && platform::is_directory(path); }

// Whether two paths name the same folder: the same clean absolute form, or the
// same device and inode.
bool same_folder(const QString &a, const QString &b)
{
    return _organizer_abs_path(a) == _organizer_abs_path(b) || _is_same_folder(a, b);
}

}  // namespace

DateOrganizer::DateOrganizer(FeatureContext context, DateOrganizerHooks hooks, QObject *parent)
    : QObject(parent), m_ctx(std::move(context)), m_hooks(std::move(hooks))
{
}

// Call it once: a second call would add a second connection, and each finished run would then be
// reported twice.
void DateOrganizer::connect_signals()
{
    if (m_ctx.signals)
        connect(m_ctx.signals, &UISignals::organizer_done, this, &DateOrganizer::_on_organizer_done);
}

// Asks the context afresh on each call, so a changed library is seen at once. Without a
// library_root function the text is empty, which is_folder rejects.
QString DateOrganizer::library_text() const
{
    return m_ctx.library_root ? m_ctx.library_root().trimmed() : QString();
}

// A hook, when set, replaces the system dialog. Callers take an empty result as "cancelled" and
// leave everything as it was.
QString DateOrganizer::choose_folder(const QString &caption, const QString &start)
{
    if (m_hooks.choose_folder)
        return m_hooks.choose_folder(m_ctx.window, caption, start);
    return QFileDialog::getExistingDirectory(m_ctx.window, caption, start);
}

// organize_files_by_date starts its worker under this same key, which is how a running move is
// recognised here.
bool DateOrganizer::busy() const { return m_ctx.ops && m_ctx.ops->has_operation(ORGANIZER_TAB_KEY); }

// ---------------------------------------------------------------- tab

void DateOrganizer::_build_organizer_tab(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setAlignment(Qt::AlignTop);
    layout->addWidget(_make_tab_description(
        QStringLiteral("Move files into one or more target folders, with each row using its own file date filter.")));

    auto *parent_row = new QHBoxLayout;
    parent_row->setAlignment(Qt::AlignVCenter);
    parent_row->addWidget(new QLabel(QStringLiteral("Create in:")));
    organizer_parent_edit = new QLineEdit;
    organizer_parent_edit->setReadOnly(true);
    organizer_parent_edit->setPlaceholderText(QStringLiteral("Choose a folder inside the library"));
    organizer_parent_edit->setMaximumWidth(720);
    parent_row->addWidget(organizer_parent_edit, 1);
    organizer_browse_parent_btn = new QPushButton(QStringLiteral("Browse"));
    parent_row->addWidget(organizer_browse_parent_btn);
    organizer_reset_all_btn = new QPushButton(QStringLiteral("Reset All"));
    organizer_reset_all_btn->setProperty("buttonTier", QStringLiteral("secondary"));
    parent_row->addWidget(organizer_reset_all_btn);
    organizer_move_btn = new QPushButton(QStringLiteral("Move Files"));
    organizer_move_btn->setProperty("buttonTier", QStringLiteral("highlight"));
    // Starts disabled and is created before the first rows, because adding a row already calls
    // _sync_organizer_move_button.
    organizer_move_btn->setEnabled(false);
    parent_row->addWidget(organizer_move_btn);
    parent_row->addStretch();
    layout->addLayout(parent_row);

    organizer_rules_scroll = new QScrollArea;
    organizer_rules_scroll->setWidgetResizable(true);
    organizer_rules_scroll->setFrameShape(QFrame::NoFrame);
    // Rows too wide for a narrow window still keep their buttons in reach.
    organizer_rules_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    organizer_rules_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    organizer_rules_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    organizer_rules_widget = new QWidget;
    // The Maximum height policy stops the resizable scroll area from stretching this widget, so a
    // few rows stay packed at the top instead of spreading out.
    organizer_rules_widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    organizer_rules_layout = new QVBoxLayout(organizer_rules_widget);
    organizer_rules_layout->setContentsMargins(0, 0, 0, 0);
    organizer_rules_layout->setSpacing(6);
    organizer_rules_scroll->setWidget(organizer_rules_widget);
    // The rows sit on the tab's own background, not on the scroll area's grey.
    organizer_rules_scroll->setObjectName(QStringLiteral("organizerRulesScroll"));
    organizer_rules_widget->setObjectName(QStringLiteral("organizerRulesWidget"));
    organizer_rules_scroll->setStyleSheet(QStringLiteral(
        "QScrollArea#organizerRulesScroll, QWidget#organizerRulesWidget { background: transparent; }"));
    organizer_rules_scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(organizer_rules_scroll, 1);

    for (int i = 0; i < ORGANIZER_INITIAL_ROWS; ++i)
        _add_organizer_rule_row();
    // From here on a resize of the scroll area reaches eventFilter, which decides between one-line
    // and stacked date ranges.
    organizer_rules_scroll->installEventFilter(this);

    connect(organizer_browse_parent_btn, &QPushButton::clicked, this, [this] { browse_organizer_parent_folder(); });
    connect(organizer_reset_all_btn, &QPushButton::clicked, this, [this] { reset_all_organizer_rows(); });
    connect(organizer_move_btn, &QPushButton::clicked, this, [this] { organize_files_by_date(); });
}

void DateOrganizer::browse_organizer_parent_folder()
{
    const QString library = library_text();
    if (!is_folder(library)) {
        _show_error(m_ctx.window, QStringLiteral("Invalid folder"), QStringLiteral("Choose a valid library folder first."));
        return;
    }
    const QString chosen = choose_folder(QStringLiteral("Choose where to create the folder"), library);
    if (chosen.isEmpty())
        return;
    // The dialog only starts in the library; the user can walk out of it, so the answer has to be
    // checked.
    if (!_path_is_inside(chosen, library)) {
        _show_error(m_ctx.window, QStringLiteral("Outside library"),
                    QStringLiteral("Choose a folder inside the current library folder."));
        return;
    }
    if (organizer_parent_edit)
        organizer_parent_edit->setText(_organizer_abs_path(chosen));
}

// Replaces whatever subfolder was chosen before, since that choice belonged to the previous
// library.
void DateOrganizer::library_root_changed(const QString &folder)
{
    if (organizer_parent_edit)
        organizer_parent_edit->setText(folder);
}

void DateOrganizer::sync_enabled_states()
{
    if (!organizer_move_btn)
        return;
    // The Move button is left out of this list because its state also depends on the rows;
    // _sync_organizer_move_button settles it afterwards.
    if (m_ctx.ops)
        m_ctx.ops->sync_enabled_while_idle(ORGANIZER_TAB_KEY, QList<QWidget *>{organizer_browse_parent_btn.data(),
                                                                     organizer_reset_all_btn.data(),
                                                                     organizer_rules_scroll.data()});
    _sync_organizer_move_button();
}

// ---------------------------------------------------------------- run

void DateOrganizer::organize_files_by_date()
{
    // Rows are copied into plain values, incomplete ones included, so the planner decides without
    // touching widgets. The date flag travels beside the filter because a missing date and an
    // unusable one both give the filter any().
    QList<OrganizerRowInput> inputs;
    for (const OrganizerRuleRowPtr &row : organizer_rule_rows) {
        OrganizerRowInput input;
        input.folder_text = row->folder_edit ? row->folder_edit->text() : QString();
        input.selected_folder_path = row->selected_folder_path.value_or(QString()).trimmed();
        input.has_selected_date = _organizer_rule_has_selected_date(row.get());
        input.filter_spec = _organizer_rule_date_filter_spec(row.get());
        inputs.push_back(input);
    }
    const QString parent = organizer_parent_edit ? organizer_parent_edit->text() : QString();
    auto plan = _organizer_run_plan(library_text(), parent, inputs);
    // The plan is either a refusal with its own title and text or a run; nothing has been started
    // yet when a refusal is shown.
    if (const auto *refusal = std::get_if<OrganizerRefusal>(&plan)) {
        _show_error(m_ctx.window, refusal->title, refusal->text);
        return;
    }
    if (!m_ctx.ops)
        return;
    OrganizerRunPlan &run = std::get<OrganizerRunPlan>(plan);
    OrganizerServices services;
    std::shared_ptr<UISignals> hub = m_ctx.ops->shared_signals();
    // Runs on the worker's side, so it captures the shared hub and not `this`; the hub then lives
    // as long as the worker can still report progress.
    services.status = [hub](const QString &text, int percent) { Q_EMIT hub->status(text, percent); };
    OrganizerWorker worker(run.library, run.rules, run.excluded, m_ctx.catalog, std::move(services));
    // The lambda owns its own copy of the worker, and `mutable` lets that copy be called. Its
    // result is wrapped in a QVariant, the form in which organizer_done carries it to
    // _on_organizer_done.
    m_ctx.ops->run_worker(
        QStringLiteral("Organizer"),
        [worker](const CancelEvent &cancel) mutable { return QVariant::fromValue(worker(cancel)); },
        &UISignals::organizer_done, ORGANIZER_TAB_KEY, /*emit_done_on_cancel=*/true, /*lock_ui=*/false);
}

void DateOrganizer::_on_organizer_done(const QVariant &result)
{
    const OrganizerDoneTexts texts = _organizer_done_texts(_organizer_result_from_variant(result));
    if (m_ctx.set_dashboard_result_line)
        m_ctx.set_dashboard_result_line(texts.result_line);
    // The moved files have left their old paths, so cached scans are stale. They are dropped
    // before filesOrganized goes out, so that a listener that scans again does not get the old
    // lists.
    if (m_ctx.catalog)
        m_ctx.catalog->_invalidate_scan_caches();
    _show_info(m_ctx.window, texts.title, texts.message);
    // Sent from the event loop after this slot has returned, so the log line below goes out first.
    // With `this` as context, the call is dropped if the object is destroyed before then.
    QTimer::singleShot(0, this, [this] { Q_EMIT filesOrganized(); });
    if (m_ctx.signals)
        Q_EMIT m_ctx.signals->log(texts.result_line, texts.log_color);
}

// ---------------------------------------------------------------- rows

QLabel *DateOrganizer::_make_fixed_label(const QString &text, int width)
{
    auto *label = new QLabel(text);
    label->setFixedWidth(width);
    return label;
}

QToolButton *DateOrganizer::_make_organizer_circle_button(const QString &text, const QString &tooltip)
{
    auto *button = new QToolButton;
    button->setText(text);
    button->setToolTip(tooltip);
    button->setObjectName(QStringLiteral("organizerCircleButton"));
    button->setFixedSize(28, 28);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Creates a row, wires it, and places it after `after_row`, or at the end when that is null or no
// longer listed. The steps at the end bring the new row to the current layout and refresh the
// buttons of all rows.
OrganizerRuleRowPtr DateOrganizer::_add_organizer_rule_row(const OrganizerRuleRowPtr &after_row)
{
    auto row = std::make_shared<OrganizerRuleRow>();
    row->widget = new QWidget;
    auto *layout = new QHBoxLayout(row->widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    row->mode_combo = new QComboBox;
    row->mode_combo->addItem(QStringLiteral("Single Date"), QStringLiteral("single"));
    row->mode_combo->addItem(QStringLiteral("Date Range"), QStringLiteral("range"));
    row->mode_combo->setFixedWidth(116);

    row->single_label = _make_fixed_label(QStringLiteral("On:"), 44);
    row->single_edit = new QDateEdit;
    _setup_empty_organizer_date_picker(row->single_edit);
    row->single_wrap = new QWidget;
    auto *single_layout = new QHBoxLayout(row->single_wrap);
    single_layout->setContentsMargins(0, 0, 0, 0);
    single_layout->setSpacing(8);
    single_layout->addWidget(row->single_label);
    single_layout->addWidget(row->single_edit);
    // Never narrower than what it holds (a wider date field would be cut off).
    row->single_wrap->setFixedWidth(qMax(208, row->single_wrap->sizeHint().width()));

    row->start_label = _make_fixed_label(QStringLiteral("From:"), 44);
    row->start_edit = new QDateEdit;
    _setup_empty_organizer_date_picker(row->start_edit);
    row->end_label = _make_fixed_label(QStringLiteral("To:"), 26);
    row->end_edit = new QDateEdit;
    _setup_empty_organizer_date_picker(row->end_edit);
    row->range_wrap = new QWidget;
    // Two lines: "From:" on the first, "To:" beside it or, where the rows
    // area is too narrow for a range on one line, on the second.
    auto *range_lines = new QVBoxLayout(row->range_wrap);
    range_lines->setContentsMargins(0, 0, 0, 0);
    range_lines->setSpacing(6);
    auto *range_layout = new QHBoxLayout;
    range_layout->setContentsMargins(0, 0, 0, 0);
    range_layout->setSpacing(8);
    auto *range_second_line = new QHBoxLayout;
    range_second_line->setContentsMargins(0, 0, 0, 0);
    range_second_line->setSpacing(8);
    range_lines->addLayout(range_layout);
    range_lines->addLayout(range_second_line);
    range_layout->addWidget(row->start_label);
    range_layout->addWidget(row->start_edit);
    range_layout->addWidget(row->end_label);
    range_layout->addWidget(row->end_edit);
    // Measured while "From:" and "To:" still share the first line, so it has to come before any
    // stacking. It is at least 400 and only grows: hints of 380 and then 430 give 400 and then
    // 430.
    m_range_one_line_width = qMax(m_range_one_line_width, qMax(400, row->range_wrap->sizeHint().width()));
    // A fixed width sets the minimum too, so this reads the single date's width, at least 208.
    m_range_stacked_width = qMax(m_range_stacked_width, row->single_wrap->minimumWidth());
    row->range_wrap->setFixedWidth(m_range_one_line_width);

    row->folder_edit = new QLineEdit;
    row->folder_edit->setPlaceholderText(QStringLiteral("Existing or new folder name"));
    row->folder_edit->setToolTip(TARGET_TOOLTIP);
    row->folder_edit->setMinimumWidth(260);
    row->browse_btn = new QPushButton(QStringLiteral("Browse"));
    row->browse_btn->setProperty("buttonTier", QStringLiteral("secondary"));
    row->browse_btn->setToolTip(QStringLiteral("Select an existing target folder inside the current library"));
    row->add_btn = _make_organizer_circle_button(QStringLiteral("+"), QStringLiteral("Add another Organizer row"));
    row->remove_btn = _make_organizer_circle_button(QStringLiteral("-"), QStringLiteral("Remove this Organizer row"));

    layout->addWidget(_make_fixed_label(QStringLiteral("File date:"), 62));
    layout->addWidget(row->mode_combo);
    layout->addWidget(row->single_wrap);
    layout->addWidget(row->range_wrap);
    layout->addWidget(_make_fixed_label(QStringLiteral("Target folder:"), 92));
    layout->addWidget(row->folder_edit, 1);
    layout->addWidget(row->browse_btn);
    layout->addWidget(row->add_btn);
    layout->addWidget(row->remove_btn);
    layout->addStretch();

    // Each slot holds its own row; a weak reference, since the list owns it.
    const std::weak_ptr<OrganizerRuleRow> weak = row;
    // Locking gives the slot a strong reference, so the row stays alive through a dialog or its
    // own removal. If the row is already gone the slot does nothing. All signal arguments are
    // passed on, which is why the handlers name a bool or int they do not use.
    auto with_row = [weak](auto fn) {
        return [weak, fn](auto &&...args) {
            if (OrganizerRuleRowPtr r = weak.lock())
                fn(r, args...);
        };
    };
    connect(row->mode_combo, &QComboBox::currentIndexChanged, this,
            with_row([this](const OrganizerRuleRowPtr &r, int) { _sync_organizer_rule_date_controls(r); }));
    connect(row->folder_edit, &QLineEdit::textChanged, this,
            with_row([this](const OrganizerRuleRowPtr &r, const QString &text) {
                _on_organizer_target_text_changed(r, text);
            }));
    connect(row->browse_btn, &QPushButton::clicked, this,
            with_row([this](const OrganizerRuleRowPtr &r, bool) { browse_organizer_target_folder(r); }));
    connect(row->single_edit, &QDateEdit::dateChanged, this, [this](const QDate &) { _sync_organizer_move_button(); });
    // The other end is corrected first, then the button is judged on both dates. The correction is
    // made with signals blocked, so no second signal would update the button.
    connect(row->start_edit, &QDateEdit::dateChanged, this,
            with_row([this](const OrganizerRuleRowPtr &r, const QDate &date) {
                _on_organizer_rule_range_start_changed(r, date);
                _sync_organizer_move_button();
            }));
    connect(row->end_edit, &QDateEdit::dateChanged, this,
            with_row([this](const OrganizerRuleRowPtr &r, const QDate &date) {
                _on_organizer_rule_range_end_changed(r, date);
                _sync_organizer_move_button();
            }));
    connect(row->add_btn, &QToolButton::clicked, this,
            with_row([this](const OrganizerRuleRowPtr &r, bool) { _add_organizer_rule_row(r); }));
    connect(row->remove_btn, &QToolButton::clicked, this,
            with_row([this](const OrganizerRuleRowPtr &r, bool) { _remove_organizer_rule_row(r); }));

    // A null `after_row` matches nothing in the list and so leads to appending.
    const auto found = std::find(organizer_rule_rows.begin(), organizer_rule_rows.end(), after_row);
    if (!after_row || found == organizer_rule_rows.end()) {
        organizer_rule_rows.push_back(row);
        if (organizer_rules_layout)
            organizer_rules_layout->addWidget(row->widget);
    } else {
        // One index serves the list and the layout, because the layout holds nothing but the row
        // widgets. After the row at index 1, the new one goes to 2 in both.
        const int position = int(found - organizer_rule_rows.begin()) + 1;
        organizer_rule_rows.insert(organizer_rule_rows.begin() + position, row);
        if (organizer_rules_layout)
            organizer_rules_layout->insertWidget(position, row->widget);
    }
    _guard_wheel(row->mode_combo);
    // The row was built on one line; if the others are stacked now, it has to follow, as no resize
    // event will come for it.
    _set_organizer_range_stacked(row, organizer_ranges_stacked);
    // The combo box took its first entry before its signal was connected, so the unused date
    // fields must be hidden by this explicit call.
    _sync_organizer_rule_date_controls(row);
    _sync_organizer_rule_remove_buttons();
    _sync_organizer_move_button();
    return row;
}

// The width a row needs with its range on one line, whatever mode or arrangement it is in now.
// Being independent of the current state, it gives _fit_organizer_rows_to_width a stable limit.
// Returns 0 when there is no row to measure.
int DateOrganizer::_organizer_one_line_row_width() const
{
    if (organizer_rule_rows.empty() || !organizer_rule_rows.front()->widget)
        return 0;
    const OrganizerRuleRow &row = *organizer_rule_rows.front();
    const QLayout *layout = row.widget->layout();
    if (!layout)
        return 0;
    // Example: a range of 400, parts of 62, 116, 92, 260, 28 and 28, and seven gaps of 8 make
    // 1042, plus the width of the row's Browse button.
    int width = layout->contentsMargins().left() + layout->contentsMargins().right() + m_range_one_line_width;
    int items = 1;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        QWidget *widget = item->widget();
        // Only one of the two date blocks shows at a time, so both are skipped; the wider range is
        // already in the sum and is the 1 that `items` starts with. The trailing stretch has no
        // widget and is skipped as well.
        if (!widget || widget == row.single_wrap || widget == row.range_wrap)
            continue;
        width += item->minimumSize().width();
        ++items;
    }
    return width + layout->spacing() * (items - 1);
}

// Moves the "To:" label and field between the two lines of the range block. It relies on the
// block's layout being a vertical box with the two horizontal lines as its first two items, as
// _add_organizer_rule_row builds it.
void DateOrganizer::_set_organizer_range_stacked(const OrganizerRuleRowPtr &row, bool stacked)
{
    if (!row || !row->range_wrap || !row->end_label || !row->end_edit)
        return;
    auto *lines = qobject_cast<QVBoxLayout *>(row->range_wrap->layout());
    if (!lines || lines->count() < 2)
        return;
    auto *first = qobject_cast<QHBoxLayout *>(lines->itemAt(0)->layout());
    auto *second = qobject_cast<QHBoxLayout *>(lines->itemAt(1)->layout());
    if (!first || !second)
        return;
    QHBoxLayout *target = stacked ? second : first;
    // Already on the wanted line, so nothing is moved and the widths stay as they are.
    if (target->indexOf(row->end_edit) >= 0)
        return;
    // Taken out of both lines, so it does not matter where they were; removing a widget from a
    // layout that lacks it changes nothing. The widgets keep their parent and their dates.
    first->removeWidget(row->end_label);
    first->removeWidget(row->end_edit);
    second->removeWidget(row->end_label);
    second->removeWidget(row->end_edit);
    target->addWidget(row->end_label);
    target->addWidget(row->end_edit);
    // Stacked, the "To:" field lines up under the "From:" field, and the
    // range takes the width of a single date.
    row->end_label->setFixedWidth(stacked && row->start_label ? row->start_label->width() : 26);
    // The wrap has a fixed width, so it must be set again with each change of arrangement or the
    // row would keep the space of the other one.
    row->range_wrap->setFixedWidth(stacked ? m_range_stacked_width : m_range_one_line_width);
}

void DateOrganizer::_fit_organizer_rows_to_width()
{
    if (!organizer_rules_scroll)
        return;
    // Measured as if the vertical scroll bar were shown, so the choice does
    // not flip when stacking brings that bar in or takes it away.
    const QScrollBar *bar = organizer_rules_scroll->verticalScrollBar();
    const int room = organizer_rules_scroll->width() - 2 * organizer_rules_scroll->frameWidth() -
                     (bar ? bar->sizeHint().width() : 0);
    // With a row width of 1042 plus a Browse button of 80, a room of 1122 still keeps one line and
    // 1121 stacks.
    const bool stacked = room < _organizer_one_line_row_width();
    if (stacked == organizer_ranges_stacked)
        return;
    organizer_ranges_stacked = stacked;
    for (const OrganizerRuleRowPtr &row : organizer_rule_rows)
        _set_organizer_range_stacked(row, stacked);
}

// Only watches: the event is passed on to the base class, so the scroll area still handles its own
// resize.
bool DateOrganizer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == organizer_rules_scroll && event->type() == QEvent::Resize)
        _fit_organizer_rows_to_width();
    return QObject::eventFilter(watched, event);
}

// Ignores a row that is not listed and refuses to take the last one, so the tab keeps at least one
// row once it has any.
void DateOrganizer::_remove_organizer_rule_row(const OrganizerRuleRowPtr &row)
{
    const auto found = std::find(organizer_rule_rows.begin(), organizer_rule_rows.end(), row);
    if (organizer_rule_rows.size() <= 1 || !row || found == organizer_rule_rows.end())
        return;
    // Keeps the row alive after the list lets go of it, since its widget is still needed below.
    const OrganizerRuleRowPtr removed = *found;
    organizer_rule_rows.erase(found);
    if (removed->widget) {
        if (organizer_rules_layout)
            organizer_rules_layout->removeWidget(removed->widget);
        // This normally runs inside a click on a button within the widget, so deleting it at once
        // would destroy the sender during its own signal. It is hidden now and deleted by the
        // event loop.
        removed->widget->hide();
        removed->widget->deleteLater();
    }
    _sync_organizer_rule_remove_buttons();
    _sync_organizer_move_button();
}

void DateOrganizer::_sync_organizer_rule_remove_buttons()
{
    const bool removable = organizer_rule_rows.size() > 1;
    for (const OrganizerRuleRowPtr &row : organizer_rule_rows) {
        if (!row->remove_btn)
            continue;
        row->remove_btn->setEnabled(removable);
        // A lone row's button is made invisible by colour, not hidden: a hidden widget would give
        // up its 28 pixels, shift the row and change the width that _organizer_one_line_row_width
        // measures.
        row->remove_btn->setStyleSheet(
            removable ? QString()
                      : QStringLiteral("color: transparent; background: transparent; border-color: transparent;"));
    }
}

// Shows the fields of the chosen mode. The hidden ones keep their dates, so switching back
// restores them, but only the visible mode counts, which can change whether the row is complete.
void DateOrganizer::_sync_organizer_rule_date_controls(const OrganizerRuleRowPtr &row)
{
    const QString mode = _organizer_rule_date_mode(row.get());
    if (row && row->single_wrap)
        row->single_wrap->setVisible(mode == QLatin1String("single"));
    if (row && row->range_wrap)
        row->range_wrap->setVisible(mode == QLatin1String("range"));
    _sync_organizer_move_button();
}

// Keeps start <= end by moving the end. With an end of 3 May, picking 10 May as the start makes
// the end 10 May too; an end still at the 1900 placeholder is moved the same way.
void DateOrganizer::_on_organizer_rule_range_start_changed(const OrganizerRuleRowPtr &row, const QDate &date)
{
    if (!row || !row->end_edit || !date.isValid() || !row->end_edit->date().isValid())
        return;
    if (date > row->end_edit->date()) {
        // Blocked so that this correction does not set off the handler for the other end.
        const QSignalBlocker quiet(row->end_edit);
        row->end_edit->setDate(date);
    }
}

// The mirror case moves the start: with a start of 10 May, picking 3 May as the end makes the
// start 3 May.
void DateOrganizer::_on_organizer_rule_range_end_changed(const OrganizerRuleRowPtr &row, const QDate &date)
{
    if (!row || !row->start_edit || !date.isValid() || !row->start_edit->date().isValid())
        return;
    if (date < row->start_edit->date()) {
        const QSignalBlocker quiet(row->start_edit);
        row->start_edit->setDate(date);
    }
}

void DateOrganizer::_on_organizer_target_text_changed(const OrganizerRuleRowPtr &row, const QString &text)
{
    (void)text;
    if (row) {
        // Typed text takes over from a browsed folder: the stored path no longer matches what the
        // field shows, so it is dropped and the text is then read as a folder name.
        row->selected_folder_path.reset();
        if (row->folder_edit)
            row->folder_edit->setToolTip(TARGET_TOOLTIP);
    }
    _sync_organizer_move_button();
}

// Each check before `selected_folder_path` is set returns without touching the row, so a cancelled
// or refused choice keeps the earlier target.
void DateOrganizer::browse_organizer_target_folder(const OrganizerRuleRowPtr &row)
{
    if (!row)
        return;
    QString library = library_text();
    if (!is_folder(library)) {
        _show_error(m_ctx.window, QStringLiteral("Invalid folder"), QStringLiteral("Choose a valid library folder first."));
        return;
    }
    library = _organizer_abs_path(library);
    // The "Create in" text may be empty, gone from disk or left from another library; the dialog
    // then starts in the library itself.
    QString parent = organizer_parent_edit ? organizer_parent_edit->text().trimmed() : QString();
    if (!is_folder(parent) || !_path_is_inside(parent, library))
        parent = library;
    const QString previous = row->selected_folder_path.value_or(QString()).trimmed();
    // A folder browsed earlier for this row is the better start, as long as it still exists inside
    // the current library.
    const QString start = is_folder(previous) && _path_is_inside(previous, library) ? previous : parent;
    const QString picked = choose_folder(QStringLiteral("Choose an existing target folder"), start);
    if (picked.isEmpty())
        return;
    const QString chosen = _organizer_abs_path(picked);
    if (!_path_is_inside(chosen, library)) {
        _show_error(m_ctx.window, QStringLiteral("Outside library"),
                    QStringLiteral("Choose a target folder inside the current library folder."));
        return;
    }
    // Also catches the library reached by another path, since same_folder compares device and
    // inode as well as text.
    if (same_folder(chosen, library)) {
        _show_error(m_ctx.window, QStringLiteral("Invalid target"),
                    QStringLiteral("Choose a folder within the library, not the library folder itself."));
        return;
    }
    if (!row->folder_edit)
        return;
    row->selected_folder_path = chosen;
    {
        // Without the blocker, setText would run _on_organizer_target_text_changed, which would
        // erase the path stored just above. The field shows only the last part, so Trips/2024
        // reads "2024" and the tooltip carries the full path.
        const QSignalBlocker quiet(row->folder_edit);
        row->folder_edit->setText(QFileInfo(chosen).fileName());
        row->folder_edit->setToolTip(chosen);
    }
    _sync_organizer_move_button();
}

// Empties the fields but keeps the rows and their date modes.
void DateOrganizer::reset_all_organizer_rows()
{
    if (organizer_parent_edit)
        organizer_parent_edit->clear();
    for (const OrganizerRuleRowPtr &row : organizer_rule_rows) {
        // Clearing a filled field emits textChanged, and that slot is what drops the browsed path
        // and restores the tooltip.
        if (row->folder_edit)
            row->folder_edit->clear();
        _clear_organizer_date_picker(row->single_edit);
        _clear_organizer_date_picker(row->start_edit);
        _clear_organizer_date_picker(row->end_edit);
    }
    // The pickers were cleared with their signals blocked, so the button has to be updated here.
    _sync_organizer_move_button();
}

// ---------------------------------------------------------------- row state

QString DateOrganizer::_organizer_rule_date_mode(const OrganizerRuleRow *row)
{
    // Whatever is not "range", including a missing row or combo box, counts as a single date, so
    // callers have just two cases to handle.
    if (!row || !row->mode_combo)
        return QStringLiteral("single");
    const QString mode = row->mode_combo->currentData().toString().trimmed().toLower();
    return mode == QLatin1String("range") ? mode : QStringLiteral("single");
}

// A range needs both ends; one chosen end alone leaves the row incomplete.
bool DateOrganizer::_organizer_rule_has_selected_date(const OrganizerRuleRow *row) const
{
    if (!row)
        return false;
    if (_organizer_rule_date_mode(row) == QLatin1String("single"))
        return _organizer_date_is_selected(row->single_edit);
    return _organizer_date_is_selected(row->start_edit) && _organizer_date_is_selected(row->end_edit);
}

bool DateOrganizer::_organizer_rule_has_target(const OrganizerRuleRow *row) const
{
    if (!row)
        return false;
    const QString selected = row->selected_folder_path.value_or(QString()).trimmed();
    // A browsed path is checked against the disk and the current library each time, because either
    // may have changed since it was picked. If it fails, the row has no target; the shown text is
    // not used in its place.
    if (!selected.isEmpty()) {
        const QString library = library_text();
        return is_folder(selected) && is_folder(library) && _path_is_inside(selected, library) &&
               !same_folder(selected, library);
    }
    // A typed name counts only if something is left after cleaning, so a name that is cleaned away
    // entirely does not enable the button.
    return !_sanitize_folder_name(row->folder_edit ? row->folder_edit->text() : QString()).isEmpty();
}

bool DateOrganizer::_organizer_rule_is_complete(const OrganizerRuleRow *row) const
{
    return _organizer_rule_has_target(row) && _organizer_rule_has_selected_date(row);
}

// Returns any() for a missing, half-chosen or unconvertible date. That result alone does not say
// that the user wants all dates, so ask _organizer_rule_has_selected_date as well.
DateFilterSpec DateOrganizer::_organizer_rule_date_filter_spec(const OrganizerRuleRow *row) const
{
    if (!row)
        return DateFilterSpec::any();
    if (_organizer_rule_date_mode(row) == QLatin1String("single")) {
        if (!_organizer_date_is_selected(row->single_edit))
            return DateFilterSpec::any();
        const std::optional<QDate> day = _qdate_to_date(row->single_edit->date());
        return day ? DateFilterSpec::single(*day) : DateFilterSpec::any();
    }
    if (!_organizer_date_is_selected(row->start_edit) || !_organizer_date_is_selected(row->end_edit))
        return DateFilterSpec::any();
    const std::optional<QDate> start = _qdate_to_date(row->start_edit->date());
    const std::optional<QDate> end = _qdate_to_date(row->end_edit->date());
    if (!start || !end)
        return DateFilterSpec::any();
    return DateFilterSpec::range(*start, *end);
}

// Call this after each change to a row or to the running state. It does nothing while the button
// does not exist.
void DateOrganizer::_sync_organizer_move_button()
{
    if (!organizer_move_btn)
        return;
    // One complete row is enough, so unfinished rows beside it do not disable the button.
    const bool can_move = std::any_of(organizer_rule_rows.begin(), organizer_rule_rows.end(),
                                      [this](const OrganizerRuleRowPtr &row) { return _organizer_rule_is_complete(row.get()); });
    organizer_move_btn->setEnabled(!busy() && can_move);
}

// ---------------------------------------------------------------- date pickers

void DateOrganizer::_setup_empty_organizer_date_picker(QDateEdit *date_edit)
{
    if (!date_edit)
        return;
    // The shared setup goes first so that the minimum, the blank text and the date set below have
    // the last word.
    if (m_ctx.date_pickers)
        m_ctx.date_pickers->_setup_date_picker(date_edit);
    date_edit->setMinimumDate(EMPTY_DATE);
    // Qt shows this text instead of the date while the field is at its minimum. It must be a
    // space, because an empty text switches the feature off and 1900 would show.
    date_edit->setSpecialValueText(QStringLiteral(" "));
    date_edit->setDate(EMPTY_DATE);
    date_edit->setProperty(ORGANIZER_EMPTY_DATE_PROPERTY, EMPTY_DATE);
    // Cleared after setDate, so a slot that reacts to the date change cannot leave the empty field
    // marked as chosen.
    date_edit->setProperty(ORGANIZER_DATE_SELECTED_PROPERTY, false);
}

void DateOrganizer::_clear_organizer_date_picker(QDateEdit *date_edit)
{
    if (!date_edit)
        return;
    const QVariant empty = date_edit->property(ORGANIZER_EMPTY_DATE_PROPERTY);
    // Without a stored placeholder there is no known empty state to return to, so the field is
    // left alone.
    if (empty.metaType() != QMetaType::fromType<QDate>())
        return;
    date_edit->setProperty(ORGANIZER_DATE_SELECTED_PROPERTY, false);
    // Unblocked, clearing an end date would drag the start back to 1900 through the range handler.
    // The caller updates the button once for all fields.
    const QSignalBlocker quiet(date_edit);
    date_edit->setDate(empty.toDate());
}

// Chosen means that the flag is true and the date differs from the placeholder, so a marked field
// that went back to 1 January 1900 is empty again.
bool DateOrganizer::_organizer_date_is_selected(const QDateEdit *date_edit)
{
    if (!date_edit)
        return false;
    if (date_edit->property(ORGANIZER_DATE_SELECTED_PROPERTY) != QVariant(true))
        return false;
    const QVariant empty = date_edit->property(ORGANIZER_EMPTY_DATE_PROPERTY);
    // With no placeholder to compare against, the flag alone decides.
    if (empty.metaType() != QMetaType::fromType<QDate>())
        return true;
    return date_edit->date() != empty.toDate();
}

}  // namespace tidyfold
