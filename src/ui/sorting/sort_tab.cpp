/*
 * Builds the Sort tab and keeps its controls, stored preferences and library usage chart in step.
 * Construction creates the widgets, then loads the preferences, then runs a sync that sets the
 * enabled states from the check boxes, FFmpeg's presence and running operations; later toggles go
 * through the same sync. The preferences table is the shared route for saving, restoring,
 * resetting and building a run's spec. Usage is measured on a worker thread, and its result
 * returns through the signal hub carrying a token, so only the answer to the newest request
 * reaches the chart.
 */
#include "ui/sorting/sort_tab.h"

#include "app/constants.h"
#include "app/tab_keys.h"
#include "platform/desktop_texts.h"
#include "app/settings.h"
#include "compress/ffmpeg_tools.h"
#include "ui/ops/operations.h"
#include "ops/ui_signals.h"
#include "platform/worker_threads.h"
#include "ui/browser/disk_space_pie_widget.h"
#include "ui/common/tab_description.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

namespace tidyfold {

using Json = nlohmann::ordered_json;

namespace {

const QString MESSAGE_CHOOSE_FOLDER = QStringLiteral("Choose a library folder to show library usage.");
// The chart update recognises a running measurement by this text's first word, so it has to go on
// beginning with "Calculating".
const QString MESSAGE_CALCULATING = QStringLiteral("Calculating library usage...");
const QString MESSAGE_USAGE_FAILED = QStringLiteral("Could not calculate disk usage.");
const QString VIDEO_NOTE_TEXT = QStringLiteral(
    "FFmpeg needs to be available first. After that, the video compression options will appear here. "
    "Until then, videos will still be sorted without compression.");

// The selectors go by object name, so they only style widgets whose setObjectName matches exactly.
// Set on the settings panel, the sheet reaches both cards inside it.
const QString CARD_STYLE_SHEET = QStringLiteral(
    "QWidget#sortCompressionCard { background: #FBF6EE; border: 1px solid #DCC5A6; border-radius: 12px; }"
    "QLabel#sortCompressionSectionTitle { background: transparent; color: #5D4037; font-size: 13px;"
    " font-weight: 700; padding-bottom: 2px; }"
    "QLabel#sortCompressionSectionNote { background: transparent; color: #6D4C41; }");

// The range has to come before the value. A new QSpinBox allows 0 to 99, so setting 1000 first
// would store 99, and the later range of 250 to 50000 would raise that to 250.
QSpinBox *make_spin(int minimum, int maximum, int value)
{
    auto *spin = new QSpinBox;
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    return spin;
}

// Each item carries its data in the user role, which is what the preferences store, so the visible
// text can change without affecting saved values. The first pair is the initial choice, as Qt
// selects the first item added to an empty combo box.
QComboBox *make_combo(const QList<QPair<QString, QString>> &items)
{
    auto *combo = new QComboBox;
    for (const auto &[text, data] : items)
        combo->addItem(text, data);
    return combo;
}

// These items have no data, so their visible text is the stored value; rewording one would stop
// saved settings from matching it.
QComboBox *make_plain_combo(const QStringList &items)
{
    auto *combo = new QComboBox;
    combo->addItems(items);
    return combo;
}

// Starts checked, and callers connect `toggled` afterwards, so this initial change sets nothing
// off.
QCheckBox *make_check(const QString &text)
{
    auto *check = new QCheckBox(text);
    check->setChecked(true);
    return check;
}

// The trailing stretch takes the spare width and keeps the fields together at the left. The layout
// has no parent until the caller adds it to another one.
QHBoxLayout *field_row(std::initializer_list<QWidget *> widgets, int spacing = 6)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    for (QWidget *w : widgets)
        row->addWidget(w);
    row->addStretch();
    return row;
}

void set_tooltip(std::initializer_list<QWidget *> widgets, const QString &tip)
{
    for (QWidget *w : widgets)
        w->setToolTip(tip);
}

// Accepts null, because the sync also runs while parts of the tab are still missing.
void set_enabled(QWidget *widget, bool enabled)
{
    if (widget)
        widget->setEnabled(enabled);
}

}  // namespace

// The cleared state that a new full measurement starts from. The zeros are written as qint64 so
// that the values do not begin as plain int.
SortUsageRecord _empty_sort_usage_record()
{
    return {{QStringLiteral("images"), qint64(0)},
            {QStringLiteral("videos"), qint64(0)},
            {QStringLiteral("other"), qint64(0)}};
}

SortTab::SortTab(const WindowContext &context, SortTabHooks hooks, QObject *parent)
    : QObject(parent), m_context(context), m_hooks(std::move(hooks))
{
    if (m_context.signals)
        connect(m_context.signals, &UISignals::disk_space_done, this, &SortTab::_on_sort_disk_space_done);
}

SortTab::~SortTab() = default;

// ---------------------------------------------------------------- layout ----

void SortTab::_build_library_tab(QWidget *page)
{
    // The order below matters: the widget lists need the finished controls, the preferences need
    // each control's range and items, and the closing sync needs the restored values.
    tab_library = page;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(5);
    column->addWidget(_make_tab_description(QStringLiteral(
        "Sort and/or compress files after removing duplicates. "
        "Folder structure: <Library folder>/<Year>/<Month>/<Files>.")));

    sort_compress_btn = new QPushButton(QStringLiteral("Sort"));
    compress_only_btn = new QPushButton(QStringLiteral("Compress Only"));
    recurring_operation_btn = new QPushButton(QStringLiteral("Make the last operation recurring..."));
    // Stays off until a sync finds a remembered operation or an existing recurring record.
    recurring_operation_btn->setEnabled(false);
    recurring_operation_btn->setProperty("buttonTier", QStringLiteral("secondary"));
    sort_reset_all_btn = new QPushButton(QStringLiteral("Reset All Options"));
    sort_reset_all_btn->setProperty("buttonTier", QStringLiteral("secondary"));
    sort_compress_btn->setToolTip(QStringLiteral(
        "Sorts files into direct Year/Month folders under the selected scan root. Files already in those folders "
        "are treated as already sorted. Note: When compression is enabled, Sorting only compresses files moved "
        "during this run."));
    compress_only_btn->setToolTip(QStringLiteral(
        "Compresses eligible files in place without sorting folders or recycling duplicates. Files already in "
        "Year/Month folders can still be compressed if they match the enabled compression settings."));
    recurring_operation_btn->setToolTip(QStringLiteral(
        "Review the last completed Sort or Compress Only operation and schedule it to run again."));
    connect(sort_compress_btn, &QPushButton::clicked, this, &SortTab::sortClicked);
    connect(compress_only_btn, &QPushButton::clicked, this, &SortTab::compressOnlyClicked);
    connect(recurring_operation_btn, &QPushButton::clicked, this, &SortTab::recurrencesClicked);
    connect(sort_reset_all_btn, &QPushButton::clicked, this, &SortTab::reset_all_sorting_settings);
    auto *actions = new QHBoxLayout;
    actions->addWidget(sort_compress_btn);
    actions->addWidget(compress_only_btn);
    actions->addWidget(recurring_operation_btn);
    actions->addWidget(sort_reset_all_btn);
    actions->addStretch(1);
    column->addLayout(actions);
    column->addSpacing(2);

    skip_already_sorted_check = make_check(QStringLiteral("Skip already sorted folders"));
    skip_already_sorted_check->setToolTip(QStringLiteral(
        "During Sorting, skip files already under <Library folder>/<Year>/<Month>/... This is faster, but "
        "duplicates between skipped and unsorted files will not be checked in this run."));
    delete_junk_files_check = make_check(QStringLiteral("Delete junk files"));
    delete_junk_files_check->setToolTip(QStringLiteral(
        "Send all Find junk files matches in the library to the ") + TRASH_NAME + QStringLiteral(" before sorting or compression."));
    auto *options = new QHBoxLayout;
    options->addWidget(skip_already_sorted_check);
    options->addSpacing(16);
    options->addWidget(delete_junk_files_check);
    options->addStretch(1);
    column->addLayout(options);

    // A widget of its own, not a bare layout, so that the sync can disable the whole row.
    sort_compression_type_row_widget = new QWidget;
    auto *type_grid = new QGridLayout(sort_compression_type_row_widget);
    type_grid->setContentsMargins(0, 0, 0, 0);
    type_grid->setHorizontalSpacing(10);
    type_grid->setVerticalSpacing(0);
    type_grid->setColumnStretch(0, 1);
    type_grid->setColumnStretch(1, 1);
    image_compression_check = make_check(QStringLiteral("Image compression"));
    video_compression_check = make_check(QStringLiteral("Video compression"));
    connect(image_compression_check, &QCheckBox::toggled, this, &SortTab::_sync_sort_compression_rule_controls);
    connect(video_compression_check, &QCheckBox::toggled, this, &SortTab::_sync_sort_compression_rule_controls);
    type_grid->addWidget(image_compression_check, 0, 0, Qt::AlignLeft);
    type_grid->addWidget(video_compression_check, 0, 1, Qt::AlignLeft);
    column->addWidget(sort_compression_type_row_widget);

    sort_compression_settings_panel = new QWidget;
    sort_compression_settings_panel->setStyleSheet(CARD_STYLE_SHEET);
    sort_compression_settings_panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *panel_column = new QVBoxLayout(sort_compression_settings_panel);
    panel_column->setContentsMargins(0, 0, 0, 0);
    panel_column->setSpacing(5);
    auto *cards = new QGridLayout;
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(10);
    cards->setColumnStretch(0, 1);
    cards->setColumnStretch(1, 1);
    cards->setRowStretch(0, 1);
    cards->addWidget(_build_image_card(), 0, 0, Qt::AlignTop);
    cards->addWidget(_build_video_card(), 0, 1, Qt::AlignTop);
    panel_column->addLayout(cards);
    sort_disk_space_chart = new DiskSpacePieWidget;
    panel_column->addWidget(sort_disk_space_chart, 1);
    column->addWidget(sort_compression_settings_panel, 1);

    // Left out here are the image size rule's fields, which the sync handles through its rule
    // rows. The PNG fields of both modes are in the list although only one mode applies at a time;
    // the PNG sync narrows that afterwards.
    sort_image_compression_widgets = {jpeg_quality_label,     jpeg_quality_spin,  jpeg_chroma_label,
                                      jpeg_subsampling_combo, jpeg_progressive_check, webp_quality_label,
                                      webp_quality_spin,      png_mode_label,     png_mode_combo,
                                      png_quality_label,      png_quality_spin,   png_optimization_label,
                                      png_optimization_spin};
    // This list does hold the size rule's fields, so the sync must treat the list first and the
    // rule row second.
    sort_video_compression_widgets = {mp4_video_quality_label,        mp4_video_quality_slider,
                                      mp4_video_quality_value_label,  mp4_video_floor_label,
                                      mp4_video_floor_spin,           mp4_video_cap_label,
                                      mp4_video_cap_spin,             video_compress_size_rule_check,
                                      video_compress_size_compare_combo, video_compress_size_value_spin,
                                      video_compress_size_unit_combo};
    // A filled list also serves as the mark that the tab has been built; see
    // _sync_contextual_action_states.
    sort_compression_widgets = {image_compression_check, video_compression_check, sort_compression_settings_panel,
                                sort_image_box, sort_video_box};
    sort_compression_widgets.insert(sort_compression_widgets.end(), sort_image_compression_widgets.begin(),
                                    sort_image_compression_widgets.end());
    sort_compression_widgets.insert(sort_compression_widgets.end(),
                                    {compress_size_rule_check, compress_size_compare_combo, compress_size_value_spin,
                                     compress_size_unit_combo, sort_video_stack, sort_ffmpeg_install_btn,
                                     sort_video_note});
    sort_compression_widgets.insert(sort_compression_widgets.end(), sort_video_compression_widgets.begin(),
                                    sort_video_compression_widgets.end());

    _initialize_sorting_preferences();
    // Needed because the preferences were restored with signals blocked, so no toggle has updated
    // the dependent controls.
    _sync_sort_compression_rule_controls();
    // The cards are measured again whenever the window is shown or changes size.
    if (m_context.window)
        m_context.window->installEventFilter(this);
}

bool SortTab::eventFilter(QObject *watched, QEvent *event)
{
    // Observes without consuming: the base filter's answer goes back, so the window still gets the
    // event.
    if (watched == m_context.window && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        _schedule_sort_compression_panel_heights();
    return QObject::eventFilter(watched, event);
}

QWidget *SortTab::_build_image_card()
{
    sort_image_box = new QWidget;
    sort_image_box->setObjectName(QStringLiteral("sortCompressionCard"));
    // Makes a plain QWidget paint the background and border given by the style sheet.
    sort_image_box->setAttribute(Qt::WA_StyledBackground, true);
    sort_image_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto *column = new QVBoxLayout(sort_image_box);
    column->setContentsMargins(10, 7, 10, 8);
    column->setSpacing(5);
    auto *title = new QLabel(QStringLiteral("Images"));
    title->setObjectName(QStringLiteral("sortCompressionSectionTitle"));
    column->addWidget(title);

    jpeg_quality_label = new QLabel(QStringLiteral("JPEG quality:"));
    // The ranges set here also bound restored values: a 20 arriving from the record is raised to
    // 35.
    jpeg_quality_spin = make_spin(35, 95, 80);
    jpeg_chroma_label = new QLabel(QStringLiteral("JPEG chroma:"));
    jpeg_subsampling_combo = make_combo({{QStringLiteral("Auto"), QStringLiteral("auto")},
                                         {QStringLiteral("4:4:4"), QStringLiteral("444")},
                                         {QStringLiteral("4:2:2"), QStringLiteral("422")},
                                         {QStringLiteral("4:2:0"), QStringLiteral("420")}});
    jpeg_progressive_check = make_check(QStringLiteral("Progressive JPEG"));
    webp_quality_label = new QLabel(QStringLiteral("WebP quality:"));
    webp_quality_spin = make_spin(35, 95, 60);
    png_mode_label = new QLabel(QStringLiteral("PNG mode:"));
    png_mode_combo = make_combo({{QStringLiteral("Lossless"), QStringLiteral("lossless")},
                                 {QStringLiteral("Lossy"), QStringLiteral("lossy")}});
    // Connected after the items are added, since the selection of the first item already emits
    // currentIndexChanged.
    connect(png_mode_combo, &QComboBox::currentIndexChanged, this, &SortTab::_sync_sort_png_controls);
    png_quality_label = new QLabel(QStringLiteral("PNG quality:"));
    png_quality_spin = make_spin(0, 100, 80);
    png_optimization_label = new QLabel(QStringLiteral("PNG optimization:"));
    png_optimization_spin = make_spin(1, 6, 3);

    set_tooltip({jpeg_chroma_label, jpeg_subsampling_combo},
                QStringLiteral("This controls how much color detail is kept in the JPEG. Auto is the safest choice "
                               "for most photos."));
    jpeg_progressive_check->setToolTip(QStringLiteral(
        "This saves the JPEG in a format that loads in steps. It usually keeps similar quality and can sometimes "
        "make the file smaller."));
    set_tooltip({png_mode_label, png_mode_combo},
                QStringLiteral("Choose whether PNG files should stay lossless or use lossy PNG compression."));
    set_tooltip({png_quality_label, png_quality_spin},
                QStringLiteral("Higher keeps more of the original PNG look. Lower makes the file smaller."));
    set_tooltip({png_optimization_label, png_optimization_spin},
                QStringLiteral("Higher tries harder to shrink a lossless PNG without changing how it looks."));

    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->addLayout(field_row({jpeg_quality_label, jpeg_quality_spin}), 0, 0);
    grid->addLayout(field_row({jpeg_chroma_label, jpeg_subsampling_combo}), 0, 1);
    grid->addLayout(field_row({webp_quality_label, webp_quality_spin}), 1, 0);
    grid->addLayout(field_row({jpeg_progressive_check}), 1, 1);
    grid->addLayout(field_row({png_mode_label, png_mode_combo}), 2, 0);
    grid->addLayout(field_row({png_quality_label, png_quality_spin}), 2, 1);
    grid->addLayout(field_row({png_optimization_label, png_optimization_spin}), 3, 0);
    column->addLayout(grid);

    // With the first comparison and unit selected this reads "less than 1 MB", so smaller images
    // are left uncompressed by default; the video card's rule starts at 10 MB.
    const SizeRuleRow image_rule =
        _build_size_rule_row(QStringLiteral("Do not compress if image size is"), 1, column);
    compress_size_rule_check = image_rule.rule_check;
    compress_size_compare_combo = image_rule.compare_combo;
    compress_size_value_spin = image_rule.value_spin;
    compress_size_unit_combo = image_rule.unit_combo;
    // The cards share one height; the shorter one keeps its fields at the top.
    column->addStretch();
    return sort_image_box;
}

QWidget *SortTab::_build_video_card()
{
    sort_video_box = new QWidget;
    sort_video_box->setObjectName(QStringLiteral("sortCompressionCard"));
    sort_video_box->setAttribute(Qt::WA_StyledBackground, true);
    sort_video_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto *column = new QVBoxLayout(sort_video_box);
    column->setContentsMargins(10, 7, 10, 8);
    column->setSpacing(5);
    auto *title = new QLabel(QStringLiteral("Videos"));
    title->setObjectName(QStringLiteral("sortCompressionSectionTitle"));
    column->addWidget(title);

    // Holds two pages: the FFmpeg note with its check button, and the options. The first shows
    // until a sync finds the tools.
    sort_video_stack = new QStackedWidget;
    sort_video_stack->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    column->addWidget(sort_video_stack);

    const QString quality_tip = QStringLiteral(
        "Higher keeps videos closer to the original. Lower makes a smaller file. Video compression uses optional "
        "FFmpeg and is available only after you place FFmpeg and FFprobe under %1 or make them available in PATH.")
                                    .arg(_ffmpeg_install_root());

    sort_video_install_panel = new QWidget;
    sort_video_options_panel = new QWidget;
    sort_video_stack->addWidget(sort_video_install_panel);
    sort_video_stack->addWidget(sort_video_options_panel);
    sort_video_stack->setCurrentIndex(0);
    auto *install = new QVBoxLayout(sort_video_install_panel);
    install->setContentsMargins(0, 0, 0, 0);
    install->setSpacing(8);
    sort_ffmpeg_install_btn = new QPushButton(QStringLiteral("Check"));
    sort_ffmpeg_install_btn->setProperty("buttonTier", QStringLiteral("highlight"));
    sort_ffmpeg_install_btn->setToolTip(
        QStringLiteral("Check for user-extracted FFmpeg in %1.").arg(_ffmpeg_install_root()));
    connect(sort_ffmpeg_install_btn, &QPushButton::clicked, this, [this] {
        // Without the FFmpeg Required dialog, a check is a fresh probe through the sync.
        if (m_hooks.on_sort_ffmpeg_check_clicked)
            m_hooks.on_sort_ffmpeg_check_clicked();
        else
            _sync_sort_compression_rule_controls();
    });
    auto *button_row = new QHBoxLayout;
    button_row->addWidget(sort_ffmpeg_install_btn);
    button_row->addStretch();
    install->addLayout(button_row);
    sort_video_note = new QLabel(VIDEO_NOTE_TEXT);
    sort_video_note->setObjectName(QStringLiteral("sortCompressionSectionNote"));
    sort_video_note->setWordWrap(true);
    sort_video_note->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    sort_video_note->setToolTip(quality_tip);
    install->addWidget(sort_video_note);
    install->addStretch();

    auto *options = new QVBoxLayout(sort_video_options_panel);
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(8);
    mp4_video_quality_label = new QLabel(QStringLiteral("Video quality:"));
    // Matches the slider's starting value by hand, because the slider's signal is connected only
    // after that value is set.
    mp4_video_quality_value_label = new QLabel(QStringLiteral("50"));
    mp4_video_quality_value_label->setMinimumWidth(26);
    auto *quality_row = new QHBoxLayout;
    quality_row->addWidget(mp4_video_quality_label);
    quality_row->addWidget(mp4_video_quality_value_label);
    quality_row->addStretch();
    options->addLayout(quality_row);
    mp4_video_quality_slider = new QSlider(Qt::Horizontal);
    mp4_video_quality_slider->setRange(1, 100);
    mp4_video_quality_slider->setValue(50);
    mp4_video_quality_slider->setSingleStep(1);
    mp4_video_quality_slider->setPageStep(5);
    mp4_video_quality_slider->setTickInterval(5);
    mp4_video_quality_slider->setTickPosition(QSlider::TicksBelow);
    // Covers changes made by the user; code that moves the slider with signals blocked must set
    // the label itself, as the preference loading and the reset do.
    connect(mp4_video_quality_slider, &QSlider::valueChanged, this,
            [this](int value) { mp4_video_quality_value_label->setText(QString::number(value)); });
    options->addWidget(mp4_video_quality_slider);
    auto *ends = new QHBoxLayout;
    ends->addWidget(new QLabel(QStringLiteral("Smaller File")));
    ends->addStretch();
    ends->addWidget(new QLabel(QStringLiteral("Better Quality")));
    options->addLayout(ends);
    set_tooltip({sort_video_note, mp4_video_quality_label, mp4_video_quality_slider}, quality_tip);

    mp4_video_floor_label = new QLabel(QStringLiteral("Minimum video bitrate:"));
    mp4_video_floor_spin = make_spin(250, 50000, 1000);
    mp4_video_floor_spin->setSuffix(QStringLiteral(" kbps"));
    mp4_video_cap_label = new QLabel(QStringLiteral("Maximum video bitrate:"));
    mp4_video_cap_spin = make_spin(250, 50000, 8000);
    mp4_video_cap_spin->setSuffix(QStringLiteral(" kbps"));
    set_tooltip({mp4_video_floor_label, mp4_video_floor_spin},
                QStringLiteral("This keeps the video bitrate from dropping too low. Use it to protect quality if "
                               "the slider would compress too strongly."));
    set_tooltip({mp4_video_cap_label, mp4_video_cap_spin},
                QStringLiteral("This stops the video bitrate from going too high. Use it to avoid larger files "
                               "when extra bitrate would not help much."));
    options->addLayout(field_row({mp4_video_floor_label, mp4_video_floor_spin}));
    options->addLayout(field_row({mp4_video_cap_label, mp4_video_cap_spin}));

    const SizeRuleRow video_rule =
        _build_size_rule_row(QStringLiteral("Do not compress if video size is"), 10, options);
    video_compress_size_rule_check = video_rule.rule_check;
    video_compress_size_compare_combo = video_rule.compare_combo;
    video_compress_size_value_spin = video_rule.value_spin;
    video_compress_size_unit_combo = video_rule.unit_combo;

    return sort_video_box;
}

// A "Do not compress if ... size is" row: the rule's switch (on), its
// comparison, its size and its unit, added to `into` as one row; switching the
// rule resyncs the controls.
SortTab::SizeRuleRow SortTab::_build_size_rule_row(const QString &text, int default_value, QBoxLayout *into)
{
    SizeRuleRow row;
    row.rule_check = new QCheckBox(text);
    connect(row.rule_check, &QCheckBox::toggled, this, &SortTab::_sync_sort_compression_rule_controls);
    // The signal is connected before the box is checked, so this line runs the sync while the tab
    // is half built and the new row is not yet in the members. The null checks in the sync and its
    // helpers are what make that work.
    row.rule_check->setChecked(true);
    row.compare_combo =
        make_plain_combo({QStringLiteral("less than"), QStringLiteral("equal to"), QStringLiteral("more than")});
    // The same bounds serve both units: 102400 is 100 GB when MB is chosen and 100 MB with KB,
    // counting 1024 to the step.
    row.value_spin = make_spin(1, 102400, default_value);
    row.value_spin->setFixedWidth(72);
    row.unit_combo = make_plain_combo({QStringLiteral("MB"), QStringLiteral("KB")});
    into->addLayout(field_row({row.rule_check, row.compare_combo, row.value_spin, row.unit_combo}));
    return row;
}

// --------------------------------------------------------- control states ----

bool SortTab::_is_busy() const { return m_context.ops && m_context.ops->any_operation(); }

// Both tools are required: with ffmpeg found but ffprobe missing or empty, the answer is false.
// The result is not kept here, so each sync asks again. A hook set by a test replaces the lookup
// entirely.
bool SortTab::_sort_ffmpeg_ready() const
{
    if (m_hooks.test_seams.sort_ffmpeg_ready)
        return m_hooks.test_seams.sort_ffmpeg_ready();
    const auto [ffmpeg, ffprobe] = _preferred_ffmpeg_tools();
    return ffmpeg && !ffmpeg->isEmpty() && ffprobe && !ffprobe->isEmpty();
}

// The prefixes match the leading part of the members' names. An unknown prefix gives a row of null
// pointers, which callers must be ready for; set_enabled is.
SortTab::SizeRuleRow SortTab::size_rule_row(const QString &prefix) const
{
    if (prefix == QStringLiteral("compress_size"))
        return {compress_size_rule_check, compress_size_compare_combo, compress_size_value_spin,
                compress_size_unit_combo};
    if (prefix == QStringLiteral("video_compress_size"))
        return {video_compress_size_rule_check, video_compress_size_compare_combo, video_compress_size_value_spin,
                video_compress_size_unit_combo};
    return {};
}

// Recomputes the states from the current controls instead of adjusting the previous ones, so it
// can be called repeatedly, also before the tab is complete. It has to be called after any change
// to the check boxes made with signals blocked.
void SortTab::_sync_sort_compression_rule_controls()
{
    const bool image_on = image_compression_check && image_compression_check->isChecked();
    const bool video_on = video_compression_check && video_compression_check->isChecked();
    const bool any_on = image_on || video_on;
    const bool busy = _is_busy();
    const bool ffmpeg_ready = _sort_ffmpeg_ready();

    set_enabled(sort_compression_type_row_widget, !busy);
    set_enabled(sort_compression_settings_panel, !busy);
    set_enabled(image_compression_check, !busy);
    set_enabled(video_compression_check, !busy);
    // Sorting needs no compression, so only Compress Only depends on `any_on`. With both boxes off
    // and nothing running, Sort is available and Compress Only is not.
    set_enabled(sort_compress_btn, !busy);
    set_enabled(compress_only_btn, any_on && !busy);
    if (recurring_operation_btn) {
        // Either source suffices, so the button also works when no last operation is stored but a
        // recurring record exists.
        const bool has_record = m_hooks.recurring_operation_record_exists && m_hooks.recurring_operation_record_exists();
        recurring_operation_btn->setEnabled((_last_sort_operation().has_value() || has_record) && !busy);
    }
    set_enabled(m_hooks.btn_recurring.data(), !busy);
    set_enabled(sort_image_box, image_on && !busy);
    set_enabled(sort_video_box, video_on && !busy);
    for (QWidget *w : sort_image_compression_widgets)
        set_enabled(w, image_on && !busy);
    // FFmpeg counts here but not for the card itself, so the check button inside the card stays
    // usable while the options are off.
    for (QWidget *w : sort_video_compression_widgets)
        set_enabled(w, video_on && ffmpeg_ready && !busy);

    if (sort_video_stack && sort_video_install_panel && sort_video_options_panel) {
        // The page follows FFmpeg alone, even with video compression off. The pages can differ in
        // height, so the cards have to be measured again.
        sort_video_stack->setCurrentWidget(ffmpeg_ready ? sort_video_options_panel : sort_video_install_panel);
        _schedule_sort_compression_panel_heights();
    }
    if (sort_ffmpeg_install_btn) {
        sort_ffmpeg_install_btn->setEnabled(video_on && !busy);
        sort_ffmpeg_install_btn->setText(QStringLiteral("Check"));
    }
    if (sort_video_note)
        sort_video_note->setText(VIDEO_NOTE_TEXT);

    // The rule's box does not depend on its own state, so a rule that is off can be switched on
    // again. Image compression on with the rule off leaves the box enabled and the three fields
    // disabled.
    const auto sync_rule_row = [busy](const SizeRuleRow &row, bool kind_on) {
        const bool rule_on = row.rule_check && row.rule_check->isChecked();
        set_enabled(row.rule_check, kind_on && !busy);
        for (QWidget *w : {static_cast<QWidget *>(row.compare_combo), static_cast<QWidget *>(row.value_spin),
                           static_cast<QWidget *>(row.unit_combo)})
            set_enabled(w, kind_on && rule_on && !busy);
    };
    sync_rule_row(size_rule_row(QStringLiteral("compress_size")), image_on);
    // Has to come after the video list above, which has just set these same fields without looking
    // at the rule's box.
    sync_rule_row(size_rule_row(QStringLiteral("video_compress_size")), video_on && ffmpeg_ready);

    // Also after its list, for the same reason: the loop enabled the PNG fields of both modes.
    _sync_sort_png_controls();
    // The chart compares before and after only while some compression is on, so a toggle must
    // redraw it.
    _update_sort_disk_space_chart();
}

// Quality belongs to lossy mode and optimization to lossless, so at most one pair is enabled. This
// also runs alone when the mode changes, and therefore works out the image and busy states itself.
void SortTab::_sync_sort_png_controls()
{
    // A missing combo or empty data counts as lossless; a mode under neither name would disable
    // both pairs.
    QString mode = png_mode_combo ? png_mode_combo->currentData().toString().trimmed().toLower() : QString();
    if (mode.isEmpty())
        mode = QStringLiteral("lossless");
    const bool image_on = image_compression_check && image_compression_check->isChecked();
    const bool busy = _is_busy();
    const bool lossy = image_on && mode == QStringLiteral("lossy") && !busy;
    const bool lossless = image_on && mode == QStringLiteral("lossless") && !busy;
    set_enabled(png_quality_label, lossy);
    set_enabled(png_quality_spin, lossy);
    set_enabled(png_optimization_label, lossless);
    set_enabled(png_optimization_spin, lossless);
}

// Folds a burst of requests, such as the resize events of a window being dragged, into one
// measurement on a later event loop turn.
void SortTab::_schedule_sort_compression_panel_heights()
{
    if (m_heights_scheduled)
        return;
    m_heights_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before measuring, so that a request raised meanwhile schedules a new pass and is
        // not lost.
        m_heights_scheduled = false;
        _sync_sort_compression_panel_heights();
    });
}

// Gives both cards the height of the more demanding one: needs of 180 and 210 make both 210. A
// widget's size hint comes from its layout and not from the fixed height, so a later pass can
// shrink the cards again.
void SortTab::_sync_sort_compression_panel_heights()
{
    if (!sort_image_box || !sort_video_box)
        return;
    const int target = std::max({sort_image_box->sizeHint().height(), sort_image_box->minimumSizeHint().height(),
                                 sort_video_box->sizeHint().height(), sort_video_box->minimumSizeHint().height()});
    if (target <= 0)
        return;
    sort_image_box->setFixedHeight(target);
    sort_video_box->setFixedHeight(target);
}

// Does nothing before the tab is built, when the list is still empty. Unlike the other buttons,
// Reset is locked only by an operation of the Sorting tab itself, so it stays available while
// another tab works.
void SortTab::_sync_contextual_action_states()
{
    if (sort_compression_widgets.empty())
        return;
    _sync_sort_compression_rule_controls();
    if (sort_reset_all_btn)
        sort_reset_all_btn->setEnabled(!(m_context.ops && m_context.ops->has_operation(SORTING_TAB_KEY)));
}

// ------------------------------------------------------------ preferences ----

std::vector<SortingPreferenceWidget> SortTab::_sorting_preference_widgets() const
{
    using K = SortingPreferenceKind;
    // The strings are the keys of the preferences record, so renaming one cuts the control off
    // from its saved value. A control added to the tab is saved, restored and reset only once it
    // has a row here, and the kind must fit its widget type.
    const std::vector<SortingPreferenceWidget> table = {
        {QStringLiteral("skip_already_sorted_check"), K::Checked, skip_already_sorted_check},
        {QStringLiteral("delete_junk_files_check"), K::Checked, delete_junk_files_check},
        {QStringLiteral("image_compression_check"), K::Checked, image_compression_check},
        {QStringLiteral("video_compression_check"), K::Checked, video_compression_check},
        {QStringLiteral("jpeg_progressive_check"), K::Checked, jpeg_progressive_check},
        {QStringLiteral("compress_size_rule_check"), K::Checked, compress_size_rule_check},
        {QStringLiteral("video_compress_size_rule_check"), K::Checked, video_compress_size_rule_check},
        {QStringLiteral("jpeg_quality_spin"), K::Value, jpeg_quality_spin},
        {QStringLiteral("webp_quality_spin"), K::Value, webp_quality_spin},
        {QStringLiteral("png_quality_spin"), K::Value, png_quality_spin},
        {QStringLiteral("png_optimization_spin"), K::Value, png_optimization_spin},
        {QStringLiteral("mp4_video_quality_slider"), K::Value, mp4_video_quality_slider},
        {QStringLiteral("mp4_video_floor_spin"), K::Value, mp4_video_floor_spin},
        {QStringLiteral("mp4_video_cap_spin"), K::Value, mp4_video_cap_spin},
        {QStringLiteral("compress_size_value_spin"), K::Value, compress_size_value_spin},
        {QStringLiteral("video_compress_size_value_spin"), K::Value, video_compress_size_value_spin},
        {QStringLiteral("jpeg_subsampling_combo"), K::Data, jpeg_subsampling_combo},
        {QStringLiteral("png_mode_combo"), K::Data, png_mode_combo},
        {QStringLiteral("compress_size_compare_combo"), K::Text, compress_size_compare_combo},
        {QStringLiteral("compress_size_unit_combo"), K::Text, compress_size_unit_combo},
        {QStringLiteral("video_compress_size_compare_combo"), K::Text, video_compress_size_compare_combo},
        {QStringLiteral("video_compress_size_unit_combo"), K::Text, video_compress_size_unit_combo},
    };
    // Controls not built yet are dropped. This matters for the Value kind, which would record a
    // null control as 0.
    std::vector<SortingPreferenceWidget> existing;
    for (const SortingPreferenceWidget &w : table) {
        if (w.control)
            existing.push_back(w);
    }
    return existing;
}

// The record goes through SortPreferences, which starts from its defaults, so saving and the
// operation spec both read the controls in the same way.
SortPreferences SortTab::_sort_preferences_from_controls() const
{
    SortPreferences preferences;
    preferences.read(_sorting_preferences_record(_sorting_preference_widgets()));
    return preferences;
}

// Runs on each single change of a remembered control. The first call updates the settings object
// and the second saves it; without settings the tab still works but remembers nothing.
void SortTab::_save_sorting_preferences()
{
    if (!m_context.settings)
        return;
    _store_sort_preferences(m_context.settings->settings(), _sort_preferences_from_controls());
    m_context.settings->_save_settings();
}

// Meant to run once per built tab, as another call would connect the saves twice. Without a
// settings object the controls get the default preferences.
void SortTab::_initialize_sorting_preferences()
{
    const std::vector<SortingPreferenceWidget> widgets = _sorting_preference_widgets();
    const SortPreferences stored =
        m_context.settings ? _load_sort_preferences(m_context.settings->settings()) : SortPreferences{};
    _restore_sorting_preferences(stored.to_json(), widgets);
    // Connected after the restore, so loading values does not write them straight back.
    _connect_sorting_preference_saves(widgets, this, [this] { _save_sorting_preferences(); });
    // The slider's signal was blocked during the restore, so its label has to be set here.
    if (mp4_video_quality_value_label && mp4_video_quality_slider)
        mp4_video_quality_value_label->setText(QString::number(mp4_video_quality_slider->value()));
}

// --------------------------------------------------------- operation spec ----

SortOperationSpec SortTab::_current_sort_operation_spec(const QString &operation, const QString &folder) const
{
    // A given folder wins; only an empty one falls back to the library root.
    QString folder_text = folder;
    if (folder_text.isEmpty() && m_context.library_root)
        folder_text = m_context.library_root().trimmed();
    return _sort_operation_spec_from_preferences(_sort_preferences_from_controls(), operation, folder_text);
}

// Saves and signals only when the free function of the same name accepts the spec. The namespace
// prefix is needed because this member hides that function.
void SortTab::_remember_last_sort_operation(const Json &operation_spec)
{
    if (!m_context.settings)
        return;
    if (!tidyfold::_remember_last_sort_operation(m_context.settings->settings(), operation_spec))
        return;
    m_context.settings->_save_settings();
    Q_EMIT lastOperationRemembered();
}

std::optional<Json> SortTab::_last_sort_operation() const
{
    if (!m_context.settings)
        return std::nullopt;
    return tidyfold::_last_sort_operation(m_context.settings->settings());
}

// ---------------------------------------------------------- library usage ----

namespace {

// Measures `folder` on a thread of its own and reports through the hub, which
// the thread keeps alive for as long as it runs. The thread counts as a running
// worker, so the process never ends its statics under it.
void start_usage_measurement(std::shared_ptr<UISignals> hub, QString folder, qint64 token, bool after_snapshot)
{
    // What the thread needs is moved or copied into it, including the hub's shared pointer, so it
    // does not touch the tab, which may be gone before the scan ends.
    platform::start_detached_worker([hub = std::move(hub), folder = std::move(folder), token, after_snapshot] {
        DiskSpaceResult result;
        result.token = token;
        result.after_snapshot = after_snapshot;
        // An exception leaving the thread would end the process, and the tab would get no answer;
        // a failure is therefore sent as a result without a summary.
        try {
            result.summary = _library_folder_size_summary(folder);
        } catch (const std::exception &e) {
            result.error = QString::fromLocal8Bit(e.what());
        } catch (...) {
            result.error = QStringLiteral("unknown error");
        }
        // Emitted from the worker thread; Qt queues the call to the tab's slot, so it runs on the
        // thread the tab lives in.
        Q_EMIT hub->disk_space_done(QVariant::fromValue(result));
    });
}

}  // namespace

// Starts from nothing: the current figures and both snapshots are cleared, so a comparison from an
// earlier run disappears even when the folder turns out to be unusable.
void SortTab::_refresh_sort_disk_space_async()
{
    const QString folder = m_context.library_root ? m_context.library_root().trimmed() : QString();
    // Raised before the folder check, so a measurement still running is outdated even if the new
    // folder is unusable. With token 4 under way this makes 5, and the reply carrying 4 is
    // ignored.
    const qint64 token = ++_sort_disk_space_token;
    _sort_disk_space_current = _empty_sort_usage_record();
    _sort_disk_space_before.reset();
    _sort_disk_space_after.reset();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        _update_sort_disk_space_chart(MESSAGE_CHOOSE_FOLDER);
        return;
    }
    const QString absolute = _absolute_sort_path(folder);
    _update_sort_disk_space_chart(MESSAGE_CALCULATING);
    if (m_context.window) {
        if (auto *bar = m_context.window->findChild<QStatusBar *>())
            bar->showMessage(MESSAGE_CALCULATING, 2000);
    }
    if (m_context.ops)
        start_usage_measurement(m_context.ops->shared_signals(), absolute, token, false);
}

// Measures after a run and keeps the "before" snapshot, unlike the full refresh, so the two can be
// compared. The chart keeps its present figures until the answer comes.
void SortTab::_refresh_sort_after_disk_space_async(const QString &root_folder)
{
    const QString folder = root_folder.trimmed();
    // Shares the counter with the full refresh: whichever of the two was asked last wins.
    const qint64 token = ++_sort_disk_space_token;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    if (m_context.ops)
        start_usage_measurement(m_context.ops->shared_signals(), _absolute_sort_path(folder), token, true);
}

// Drops payloads of another type and answers to older requests. On failure only the message
// changes; the figures stay what they were, which after a full refresh means zeros.
void SortTab::_on_sort_disk_space_done(const QVariant &payload)
{
    if (!payload.canConvert<DiskSpaceResult>())
        return;
    const DiskSpaceResult result = payload.value<DiskSpaceResult>();
    if (result.token != _sort_disk_space_token)
        return;
    if (result.summary) {
        _sort_disk_space_current = result.summary->to_variant_map();
        // An after-run measurement is both the present usage and the "after" side of the
        // comparison.
        if (result.after_snapshot)
            _sort_disk_space_after = _sort_disk_space_current;
        _update_sort_disk_space_chart();
        return;
    }
    _update_sort_disk_space_chart(MESSAGE_USAGE_FAILED);
}

bool SortTab::_sort_compression_comparison_enabled() const
{
    return (image_compression_check && image_compression_check->isChecked())
        || (video_compression_check && video_compression_check->isChecked());
}

// Passes the stored figures to the chart. Without a "before" snapshot the current usage takes its
// place. With all compression off the "after" one is withheld but kept, so ticking a box brings it
// back.
void SortTab::_update_sort_disk_space_chart(const QString &message)
{
    if (!sort_disk_space_chart)
        return;
    const bool comparison = _sort_compression_comparison_enabled();
    const SortUsageRecord before = _sort_disk_space_before.value_or(_sort_disk_space_current);
    const std::optional<SortUsageRecord> after = comparison ? _sort_disk_space_after : std::nullopt;
    const bool calculating = message.trimmed().toLower().startsWith(QStringLiteral("calculating"));
    sort_disk_space_chart->set_usage(_sort_disk_space_current, before, after, comparison, message, calculating);
}

// A missing snapshot leaves the old one in place. After a run from 40 GB down to 31 GB, the
// current usage becomes 31 GB too. This neither redraws the chart nor raises the token, so the
// caller has to see to the display.
void SortTab::_store_sort_disk_space_snapshots(const std::optional<LibraryUsageSummary> &before,
                                               const std::optional<LibraryUsageSummary> &after)
{
    if (before)
        _sort_disk_space_before = before->to_variant_map();
    if (after) {
        _sort_disk_space_after = after->to_variant_map();
        _sort_disk_space_current = *_sort_disk_space_after;
    }
}

// ------------------------------------------------------------------ reset ----

void SortTab::reset_all_sorting_settings()
{
    // Signals are blocked here, so up to 22 changed controls do not cause as many saves; one save
    // and one sync follow below instead.
    _restore_sorting_preferences(SortPreferences{}.to_json(), _sorting_preference_widgets());
    if (mp4_video_quality_value_label && mp4_video_quality_slider)
        mp4_video_quality_value_label->setText(QString::number(mp4_video_quality_slider->value()));

    _save_sorting_preferences();
    if (m_hooks.set_browser_paths)
        m_hooks.set_browser_paths({}, SORTING_TAB_KEY);
    if (m_hooks.set_dashboard_result_line)
        m_hooks.set_dashboard_result_line(QStringLiteral("Results: 0"));
    // Comes after the restore because it reads the check boxes, whose blocked signals started no
    // sync of their own.
    _sync_sort_compression_rule_controls();
    if (m_context.signals)
        Q_EMIT m_context.signals->log(QStringLiteral("Sorting options reset."), COLOR_NOTE);
}

}  // namespace tidyfold
