/*
 * Turns buttons, arrow keys and mouse gestures into calls on the viewer model, which keeps the
 * position, and then redraws the widgets from that model. Each navigation handler asks the model
 * to move and calls render_current() only if it did, so the labels, the picture and the checkbox
 * change together. Marks go through the model as well and are announced with marksChanged. The
 * results are held by reference and must outlive the dialog. Pictures come from the function given
 * to the constructor, and zooming changes only the view's transform, not the picture.
 */
#include "ui/similar/similar_group_popup.h"

#include "ui/browser/sort_graphics_view.h"
#include "ui/ops/message_boxes.h"

#include <QCheckBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace tidyfold {

namespace {
const QString ACCENT_DARK = QStringLiteral("#4E342E");
const QString ACCENT_LIGHT = QStringLiteral("#D7CCC8");
const QString PANEL_COLOR = QStringLiteral("#FFF8F0");
// The viewer's size and its preview's least height where the screen has room,
// and the least height the preview keeps on a very short screen.
constexpr int VIEWER_WIDTH = 1120;
constexpr int VIEWER_HEIGHT = 760;
constexpr int PREVIEW_MIN_HEIGHT = 520;
constexpr int PREVIEW_MIN_HEIGHT_FLOOR = 200;
}  // namespace

// The whole layout is built first, then bounded by the screen, then connected, and the first image
// is drawn last. A group_idx out of range makes that first render_current() return at once, which
// leaves the header blank and the counter at "0 / 0".
SimilarGroupPopup::SimilarGroupPopup(SimilarState &state, int group_idx, PreviewFn preview_fn, QWidget *parent)
    : QDialog(parent), model(state, group_idx), m_state(state), m_preview(std::move(preview_fn))
{
    setWindowTitle(QStringLiteral("Similar Group Viewer"));
    resize(VIEWER_WIDTH, VIEWER_HEIGHT);
    auto *layout = new QVBoxLayout(this);

    header = new QLabel;
    header->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    preview_scene = new QGraphicsScene(this);
    preview = new SortGraphicsView(preview_scene);
    preview->setMinimumHeight(PREVIEW_MIN_HEIGHT);
    preview->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    preview->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    preview->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    preview->setDragMode(QGraphicsView::ScrollHandDrag);
    preview->setCursor(Qt::OpenHandCursor);
    preview->setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    preview->setResizeAnchor(QGraphicsView::AnchorViewCenter);
    preview->setAlignment(Qt::AlignCenter);
    preview->setStyleSheet(QStringLiteral("border: 1px solid ") + ACCENT_LIGHT + QStringLiteral("; background: ") +
                           PANEL_COLOR + QStringLiteral(";"));
    name_lbl = new QLabel;
    name_lbl->setWordWrap(true);

    auto *controls = new QVBoxLayout;
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    auto *nav_row = new QHBoxLayout;
    // Made inside the dialog and polished first, so that their size hints
    // include the window theme's padding and the fixed widths fit the text.
    prev_group_btn = new QPushButton(QStringLiteral("Prev Group"), this);
    next_group_btn = new QPushButton(QStringLiteral("Next Group"), this);
    prev_group_btn->ensurePolished();
    next_group_btn->ensurePolished();
    prev_btn = new QPushButton(QStringLiteral("<"));
    next_btn = new QPushButton(QStringLiteral(">"));
    counter = new QLabel(QStringLiteral("0 / 0"));
    counter->setAlignment(Qt::AlignCenter);
    // Both group buttons take the wider of the two hints. With equal ends and equal stretches the
    // arrows and the counter sit in the middle of the row.
    const int group_btn_w = std::max(prev_group_btn->sizeHint().width(), next_group_btn->sizeHint().width());
    prev_group_btn->setFixedWidth(group_btn_w);
    next_group_btn->setFixedWidth(group_btn_w);
    prev_btn->setFixedWidth(42);
    next_btn->setFixedWidth(42);
    nav_row->addWidget(prev_group_btn);
    nav_row->addStretch(1);
    nav_row->addWidget(prev_btn);
    nav_row->addWidget(counter);
    nav_row->addWidget(next_btn);
    nav_row->addStretch(1);
    nav_row->addWidget(next_group_btn);

    auto *action_row = new QHBoxLayout;
    action_row->setContentsMargins(0, 0, 0, 0);
    action_row->setSpacing(10);
    pick_check = new QCheckBox(QStringLiteral("Mark for deletion"));
    controls_sep_1 = new QLabel(QStringLiteral("|"));
    controls_sep_1->setStyleSheet(QStringLiteral("font-weight: 700; background: transparent;"));
    keep_only_btn = new QPushButton(QStringLiteral("Keep Only"));
    keep_only_btn->setToolTip(QStringLiteral("Keep this image and select all other images in this group for deletion."));
    close_btn = new QPushButton(QStringLiteral("Close"), this);
    close_btn->ensurePolished();
    // An empty widget as wide as Close balances it at the other end of the row, so the checkbox
    // and Keep Only stay centred between the two stretches.
    close_spacer = new QWidget;
    close_spacer->setStyleSheet(QStringLiteral("background: transparent;"));
    close_spacer->setFixedWidth(close_btn->sizeHint().width());
    action_row->addWidget(close_spacer);
    action_row->addStretch(1);
    action_row->addWidget(pick_check);
    action_row->addWidget(controls_sep_1);
    action_row->addWidget(keep_only_btn);
    action_row->addStretch(1);
    action_row->addWidget(close_btn);
    controls->addLayout(nav_row);
    controls->addLayout(action_row);

    layout->addWidget(header);
    layout->addWidget(preview, 1);
    layout->addWidget(name_lbl);
    layout->addLayout(controls);
    // Has to follow the adding of all rows, because it reads the layout's minimum height to learn
    // what the widgets around the preview need.
    fit_to_screen(_available_client_area(parent));

    shortcut_prev = new QShortcut(QKeySequence(Qt::Key_Left), this);
    // With this context the arrow keys work whichever child of the dialog has the focus, for
    // example after a click on a button.
    shortcut_prev->setContext(Qt::WidgetWithChildrenShortcut);
    shortcut_next = new QShortcut(QKeySequence(Qt::Key_Right), this);
    shortcut_next->setContext(Qt::WidgetWithChildrenShortcut);

    connect(prev_group_btn, &QPushButton::clicked, this, [this] { on_prev_group(); });
    connect(next_group_btn, &QPushButton::clicked, this, [this] { on_next_group(); });
    connect(prev_btn, &QPushButton::clicked, this, [this] { on_prev(); });
    connect(next_btn, &QPushButton::clicked, this, [this] { on_next(); });
    connect(keep_only_btn, &QPushButton::clicked, this, [this] { on_keep_only_current(); });
    connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
    connect(pick_check, &QCheckBox::toggled, this, [this](bool checked) { on_toggle_selected(checked); });
    connect(shortcut_prev, &QShortcut::activated, this, [this] { on_prev(); });
    connect(shortcut_next, &QShortcut::activated, this, [this] { on_next(); });
    connect(preview, &SortGraphicsView::double_clicked, this, [this] { toggle_preview_zoom(); });
    connect(preview, &SortGraphicsView::wheel_zoom_requested, this, [this](double steps) { on_preview_wheel_zoom(steps); });

    render_current();
}

// Puts a message in place of the picture. Clearing has_image makes double click and wheel do
// nothing while the text is on show.
void SimilarGroupPopup::show_text(const QString &text)
{
    preview_scene->clear();
    auto *item = preview_scene->addText(text);
    item->setDefaultTextColor(QColor(ACCENT_DARK));
    // The scene keeps a rectangle set by hand until another is set, so without this line the text
    // would be fitted and scrolled within the last picture's size.
    preview_scene->setSceneRect(item->boundingRect());
    has_image = false;
}

// Redraws everything from the model. settle() has to run before item_idx and path are read, and a
// false from it leads to the empty-group display.
void SimilarGroupPopup::render_current()
{
    if (!model.group_in_range())
        return;
    const int groups = int(m_state.similar_groups.size());
    const int g = model.group_idx;
    auto sync_nav = [this, g] {
        prev_btn->setEnabled(model.has_prev_item());
        next_btn->setEnabled(model.has_next_item());
        prev_group_btn->setEnabled(model.find_adjacent_group(g, -1).has_value());
        next_group_btn->setEnabled(model.find_adjacent_group(g, +1).has_value());
        keep_only_btn->setEnabled(true);
        close_btn->setEnabled(true);
    };
    if (!model.settle()) {
        header->setText(QStringLiteral("Group %1/%2 (empty)").arg(g + 1).arg(groups));
        counter->setText(QStringLiteral("0 / 0"));
        name_lbl->setText(QString());
        // on_toggle_selected() gives up on an empty path, so clearing it keeps a mark from landing
        // on the file shown before.
        model.path.clear();
        show_text(QStringLiteral("No preview"));
        pick_check->setEnabled(false);
        sync_nav();
        return;
    }
    const int size = int(model.group()->size());
    // Indexes count from 0 and labels from 1: g = 0 of 12 groups, with item_idx = 1 of 3 images,
    // reads "Group 1/12 - 3 image(s)" and "2 / 3".
    header->setText(QStringLiteral("Group %1/%2 - %3 image(s)").arg(g + 1).arg(groups).arg(size));
    counter->setText(QStringLiteral("%1 / %2").arg(model.item_idx + 1).arg(size));
    name_lbl->setText(model.path);
    sync_nav();
    pick_check->setEnabled(true);
    // Asks for a picture a little smaller than the view, but at least 760 by 460: a view 1100 wide
    // and 470 high gives 1082 by 460, as 452 is raised. The floor matters on the first call, made
    // in the constructor before the window is shown and laid out.
    const int width = std::max(760, preview->width() - 18);
    const int height = std::max(460, preview->height() - 18);
    const QPixmap picture = m_preview ? m_preview(model.path, width, height) : QPixmap();
    if (picture.isNull()) {
        show_text(QStringLiteral("Preview unavailable"));
    } else {
        preview_scene->clear();
        preview_scene->addPixmap(picture);
        preview_scene->setSceneRect(QRectF(picture.rect()));
        has_image = true;
        // Fitting waits for the event loop, because during the constructor the view does not yet
        // have its final size. With the dialog as context, the call is dropped if the dialog is
        // destroyed first.
        QTimer::singleShot(0, this, [this] { fit_preview(); });
    }
    sync_checkbox();
}

// Shows the mark of the current file. The signals are blocked because setChecked() would otherwise
// emit toggled, and merely stepping to a marked image would count as the user marking it and emit
// marksChanged.
void SimilarGroupPopup::sync_checkbox()
{
    const QSignalBlocker block(pick_check);
    pick_check->setChecked(model.is_marked());
}

void SimilarGroupPopup::on_toggle_selected(bool checked)
{
    if (model.path.isEmpty())
        return;
    model.on_toggle_selected(checked);
    Q_EMIT marksChanged();
}

// Nothing ends without a signal. In the other cases marksChanged goes out before the window closes
// or redraws, so listeners hear of the new marks first.
void SimilarGroupPopup::on_keep_only_current()
{
    const auto outcome = model.on_keep_only_current();
    if (outcome == SimilarViewerModel::KeepOnly::Nothing)
        return;
    Q_EMIT marksChanged();
    if (outcome == SimilarViewerModel::KeepOnly::Close)
        accept();
    else
        render_current();
}

// The model answers whether it moved. On false the display stays, picture and zoom included; a
// redraw with a new picture goes back to the fitted size.
void SimilarGroupPopup::on_prev()
{
    if (model.on_prev())
        render_current();
}

void SimilarGroupPopup::on_next()
{
    if (model.on_next())
        render_current();
}

void SimilarGroupPopup::on_prev_group()
{
    if (model.on_prev_group())
        render_current();
}

void SimilarGroupPopup::on_next_group()
{
    if (model.on_next_group())
        render_current();
}

// fitInView() replaces the view's scale instead of adding to it, so this undoes earlier zooming.
// Callers that zoom right afterwards pass false and set the flag themselves.
void SimilarGroupPopup::fit_preview(bool reset_zoom)
{
    if (reset_zoom)
        zoomed = false;
    if (preview_scene->items().isEmpty())
        return;
    preview->fitInView(preview_scene->sceneRect(), Qt::KeepAspectRatio);
}

// Switches between the fitted size and twice that size. Fitting first makes the factor relative to
// the fit: a picture fitted at 0.4 is shown at 0.8, whatever the scale was before. After a wheel
// zoom the flag is already set, so a double click returns to the fit.
void SimilarGroupPopup::toggle_preview_zoom()
{
    if (!has_image)
        return;
    if (zoomed) {
        fit_preview(true);
        return;
    }
    fit_preview(false);
    preview->scale(2.0, 2.0);
    zoomed = true;
}

void SimilarGroupPopup::on_preview_wheel_zoom(double steps)
{
    if (!has_image)
        return;
    // Steps multiply: 2 steps enlarge by about 1.39, and -2 steps bring the same view back. Zero
    // steps give a factor of 1.
    const double factor = std::pow(1.18, steps);
    preview->scale(factor, factor);
    zoomed = true;
}

// An empty room, as when no screen area is known, leaves the default sizes alone.
void SimilarGroupPopup::fit_to_screen(const QRect &room)
{
    // On a screen too short for the viewer the preview gives up height
    // first, so that the whole window, Close included, stays off the
    // desktop's panels.
    if (room.isEmpty())
        return;
    // What the rest of the window needs: the layout's minimum less the preview's present share of
    // it. Since the present minimum is subtracted, a second call with another room works too.
    const int others = std::max(0, layout()->minimumSize().height() - preview->minimumHeight());
    // With 180 for the other widgets, a room 600 high gives the preview a minimum of 420, one 1000
    // high is capped at 520, and one 300 high is raised from 120 to 200.
    preview->setMinimumHeight(std::clamp(room.height() - others, PREVIEW_MIN_HEIGHT_FLOOR, PREVIEW_MIN_HEIGHT));
    resize(std::min(VIEWER_WIDTH, room.width()), std::min(VIEWER_HEIGHT, room.height()));
}

}  // namespace tidyfold
