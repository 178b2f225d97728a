/*
 * Builds and runs the modal message boxes and places popups on the screen. The show and
 * confirmation functions funnel into run_box, which styles the box, fits its width to the text,
 * gives long words places to wrap and hands it to _exec_centered_popup. The main window and icon
 * held in this file's globals are fallbacks for every box, so the main window must be set before a
 * box without a parent can be centred on it.
 */
#include "ui/ops/message_boxes.h"

#include "app/constants.h"
#include "ops/format.h"
#include "ui/ops/theme_font.h"
#include "ui/ops/window_context.h"

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <algorithm>

namespace tidyfold {

namespace {

// Turns null by itself when the window is destroyed, so a later box without a parent simply has no
// owner.
QPointer<QWidget> g_main_window;
QIcon g_app_icon;

QWidget *owner_for(QWidget *parent) { return parent ? parent : g_main_window.data(); }

// The title bar and borders the window manager gives a top-level window, read
// from the owner's own frame (none while it is hidden or has no frame).
QMargins frame_margins_of(QWidget *owner)
{
    if (!owner || !owner->isVisible())
        return {};
    QWidget *window = owner->window();
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    // right() and bottom() name the last pixel inside a QRect, but both rectangles do so, and the
    // differences are true border widths.
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                           frame.bottom() - inner.bottom());
    // Negative margins would enlarge the area they are later removed from, so such a reading
    // counts as no frame.
    if (margins.left() < 0 || margins.top() < 0 || margins.right() < 0 || margins.bottom() < 0)
        return {};
    return margins;
}

// A word wider than the widest line a box gives its text (a long file name or
// path) has no space to wrap at, so the label would cut it at its right edge:
// a zero-width space wherever a piece of it reaches that width lets it wrap.
QString wrappable_plain_text(const QString &text, const QFontMetrics &metrics, int max_width)
{
    static const QChar zero_width_space(0x200B);
    QString out;
    out.reserve(text.size());
    QString piece;
    // piece holds what has come since the last space or inserted break. With 10-pixel characters
    // and a limit of 300, the 31st character would reach 310, so the break goes before it and it
    // starts the next piece.
    for (const QChar ch : text) {
        if (ch.isSpace()) {
            piece.clear();
        } else {
            // The first character of a piece is taken whatever its width; a break before it would
            // gain nothing.
            if (!piece.isEmpty() && metrics.horizontalAdvance(piece + ch) > max_width) {
                out += zero_width_space;
                piece.clear();
            }
            piece += ch;
        }
        out += ch;
    }
    return out;
}

int run_box(QWidget *parent, const QString &title, const QString &text, Qt::TextFormat format,
            QMessageBox::StandardButtons buttons, QMessageBox::Icon icon, bool info_icon)
{
    QWidget *owner = owner_for(parent);
    // exec() runs an event loop in which the owner may be destroyed, and the box with it as its
    // child; the QPointer then reads null.
    QPointer<QMessageBox> box = new QMessageBox(owner);
    box->setWindowTitle(title);
    box->setTextFormat(format);
    box->setText(text);
    box->setStandardButtons(buttons);
    // Enter on a question answers No unless the user moves to Yes.
    if (buttons & QMessageBox::No)
        box->setDefaultButton(QMessageBox::No);
    if (!info_icon)
        box->setIcon(icon);
    // Must come before the fit below, which measures the text in the font that this style sheet
    // gives the label.
    box->setStyleSheet(_message_box_stylesheet());
    box->setWindowIcon(g_app_icon.isNull() ? QApplication::windowIcon() : g_app_icon);
    if (info_icon)
        box->setIconPixmap(_info_icon_pixmap());
    _fit_message_box_to_content(box, {text});
    if (format == Qt::PlainText) {
        // The fit made the label 28 pixels wider than the text it allows for, so a line has 732
        // pixels at the cap of 760. Rich text gets no break points, since they could land inside a
        // tag.
        if (QLabel *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
            box->setText(wrappable_plain_text(text, label->fontMetrics(), label->minimumWidth() - 28));
    }
    const int result = _exec_centered_popup(box, owner);
    delete box.data();  // null when the owner took it down meanwhile
    return result;
}

}  // namespace

void set_popup_main_window(QWidget *window) { g_main_window = window; }
QWidget *popup_main_window() { return g_main_window.data(); }
void set_popup_app_icon(const QIcon &icon) { g_app_icon = icon; }

QPixmap _info_icon_pixmap(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(QColor(INFO_PURPLE)));
    // One pixel is left free on each side so that the smoothed edge is not cut off: a 56-pixel
    // icon gets a 54-pixel disc.
    painter.drawEllipse(1, 1, size - 2, size - 2);
    QFont font(theme_font_family());
    font.setBold(true);
    // The default size of 56 gives a 30-pixel letter; the floor of 20 keeps it readable on small
    // icons.
    font.setPixelSize(std::max(20, int(size * 0.55)));
    painter.setFont(font);
    painter.setPen(QPen(Qt::white));
    painter.drawText(0, 0, size, size, Qt::AlignCenter, QStringLiteral("i"));
    painter.end();
    return pixmap;
}

QString _message_box_stylesheet()
{
    // The font name fills both %4 places in a single arg() call, so a percent sign inside a value
    // is not taken for another place marker.
    return QStringLiteral("QMessageBox { background: %1; }"
                          "QMessageBox QLabel { background: transparent; color: %2;"
                          " font-family: \"%4\"; font-size: 10pt; }"
                          "QMessageBox QPushButton { background: %3; color: #F9F5EB; border: none;"
                          " border-radius: 8px; padding: 6px 10px; min-width: 72px;"
                          " font-family: \"%4\"; font-size: 10pt; font-weight: normal; }"
                          "QMessageBox QPushButton:hover { background: #A97C50; }"
                          "QMessageBox QPushButton:pressed { background: #6D4C41; }")
        .arg(PANEL_COLOR, ACCENT_DARK, ACCENT_COLOR, theme_font_family());
}

// The text width is the widest line plus 28, held between the two limits. With the defaults, a
// line of 500 pixels gives 528, one of 100 gives 340 and one of 2000 gives 760 and wraps.
void _fit_message_box_to_content(QMessageBox *mb, const QStringList &texts, int min_text_width,
                                 int max_text_width)
{
    if (!mb)
        return;
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    // Measured in the font the labels draw with (their style sheet's), so the
    // last character of a line is never cut.
    QFontMetrics metrics = mb->fontMetrics();
    if (QLabel *label = mb->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        // Applies the style sheet now; before the first show the label could still report its
        // unstyled font.
        label->ensurePolished();
        metrics = label->fontMetrics();
    }
    int widest = 0;
    for (const QString &raw : texts) {
        QString text = raw;
        // A tag becomes a space so that the words around it stay apart. A line-break tag is no
        // exception: the text on both its sides is measured as one line.
        text.replace(tag, QStringLiteral(" "));
        // A CR LF pair turns into two line feeds, and the empty line between them is skipped
        // below.
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        for (const QString &segment : text.split(QLatin1Char('\n'))) {
            const QString line = segment.simplified();
            if (line.isEmpty())
                continue;
            widest = std::max(widest, metrics.horizontalAdvance(line));
        }
    }
    int text_width = min_text_width;
    if (widest > 0)
        text_width = std::max(min_text_width, std::min(max_text_width, widest + 28));
    for (const char *name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        QLabel *label = mb->findChild<QLabel *>(QLatin1String(name));
        if (!label)
            continue;
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setMinimumWidth(text_width);
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        label->setWordWrap(true);
    }
    // The extra 160 pixels leave room beside the text for the icon and margins: a text width of
    // 528 makes the box at least 688 wide.
    mb->setMinimumWidth(std::max(440, text_width + 160));
}

void _center_popup(QWidget *dialog, QWidget *parent)
{
    if (!dialog)
        return;
    QWidget *owner = owner_for(parent);
    QSize size;
    // Qt sets WA_Resized when a widget is resized explicitly, which tells a chosen size from one
    // still to be worked out.
    const bool given_size = dialog->testAttribute(Qt::WA_Resized);
    // An empty room switches off both the shrinking and the clamping below. That is the case for a
    // dialog without a size of its own, and when there is no screen.
    const QRect room = given_size ? _available_client_area(owner) : QRect();
    if (given_size) {
        // A dialog given a size of its own (the group viewer's 1120 x 760)
        // keeps it, only made to fit the screen it opens on, its frame
        // included; adjustSize() would shrink it to its size hint.
        size = dialog->size();
        if (!room.isEmpty()) {
            const QSize bounded = size.boundedTo(room.size());
            if (bounded != size) {
                size = bounded;
                dialog->resize(size);
            }
        }
    } else {
        dialog->adjustSize();
        size = dialog->sizeHint();
        if (!size.isValid())
            size = dialog->size();
    }
    QPoint centre;
    if (owner && owner->isVisible()) {
        centre = owner->frameGeometry().center();
    } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
        centre = screen->availableGeometry().center();
    } else {
        // With neither a visible owner nor a screen, the dialog stays centred where it already is.
        centre = dialog->frameGeometry().center();
    }
    const auto half = [](int extent) {
        const int value = std::max(1, extent);
        return value / 2;
    };
    // For a centre of (960, 540) and a size of 1120 x 760 this gives (400, 160).
    QPoint top_left(centre.x() - half(size.width()), centre.y() - half(size.height()));
    if (!room.isEmpty()) {
        // ...and kept inside the screen's free area, off its panels. The
        // contents sit inside a frame like the owner's.
        const QPoint inset(frame_margins_of(owner).left(), frame_margins_of(owner).top());
        // top_left is where the frame would go, while room bounds the contents, so the frame's
        // inset is added before comparing.
        const QPoint contents = top_left + inset;
        QPoint kept = contents;
        // right() is the last pixel inside, hence the + 1: a room from 8 to 1911 lets a width of
        // 1120 start at 792 at most. The inner max keeps the upper bound from dropping below the
        // lower one, which std::clamp does not allow.
        kept.setX(std::clamp(kept.x(), room.left(), std::max(room.left(), room.right() + 1 - size.width())));
        kept.setY(std::clamp(kept.y(), room.top(), std::max(room.top(), room.bottom() + 1 - size.height())));
        if (kept != contents) {
            // move() puts the contents at the point plus the frame offset
            // that Qt knows for an open window (none until the window manager
            // has framed it), and the frame at the point for one not yet open.
            const QPoint offset = dialog->testAttribute(Qt::WA_WState_Created) ? dialog->geometry().topLeft() - dialog->pos()
                                                                              : inset;
            top_left = kept - offset;
        }
    }
    dialog->move(top_left);
}

QRect _available_client_area(QWidget *parent)
{
    QWidget *owner = owner_for(parent);
    QScreen *screen = owner && owner->isVisible() ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    // On a free area of 1920 x 1040 at the origin, a frame with a 31-pixel title bar and 8-pixel
    // borders leaves 1904 x 1001 at (8, 31).
    return screen->availableGeometry().marginsRemoved(frame_margins_of(owner));
}

int _exec_centered_popup(QDialog *dialog, QWidget *parent)
{
    if (!dialog)
        return 0;
    _center_popup(dialog, parent);
    QPointer<QWidget> owner = owner_for(parent);
    // Tells a popup that never had an owner from one whose owner has since gone. Without it, the
    // second centring would fall back to the main window in the latter case.
    const bool had_owner = owner != nullptr;
    QPointer<QDialog> guard = dialog;
    // Fires once exec() has shown the dialog and its event loop runs, so the second centring works
    // with the geometry of the open window. As the timer's context object, the dialog cancels the
    // call if it is destroyed first.
    QTimer::singleShot(0, dialog, [guard, owner, had_owner] {
        if (guard && (!had_owner || owner))
            _center_popup(guard, owner);
    });
    // Blocks until the dialog closes. The dialog is not deleted here; that stays with the caller.
    return dialog->exec();
}

void _show_info(QWidget *parent, const QString &title, const QString &text, Qt::TextFormat format)
{
    run_box(parent, title, text, format, QMessageBox::Ok, QMessageBox::NoIcon, true);
}

void _show_error(QWidget *parent, const QString &title, const QString &text, Qt::TextFormat format)
{
    run_box(parent, title, text, format, QMessageBox::Ok, QMessageBox::Critical, false);
}

void _show_warning(QWidget *parent, const QString &title, const QString &text, Qt::TextFormat format)
{
    run_box(parent, title, text, format, QMessageBox::Ok, QMessageBox::Warning, false);
}

bool _ask_confirmation(QWidget *parent, const QString &title, const QString &text, Qt::TextFormat format)
{
    // Anything but Yes counts as a refusal, including Escape or closing the box.
    return run_box(parent, title, text, format, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question,
                   false)
           == QMessageBox::Yes;
}

bool _require_scan_root(const WindowContext &context, const QString &folder,
                        const std::function<void(const QString &title, const QString &text)> &show_error,
                        const QString &empty_text)
{
    // An empty problem text means that the folder can be scanned.
    QString problem = _scan_root_problem_text(folder);
    if (!problem.isEmpty() && folder.trimmed().isEmpty() && !empty_text.isEmpty())
        problem = empty_text;
    if (problem.isEmpty())
        return true;
    // A blank field names no folder that could have gone missing, so the window is told only about
    // a non-blank one. This comes before the message, which may block until it is closed.
    if (!folder.trimmed().isEmpty() && context.library_root_missing)
        context.library_root_missing(folder.trimmed());
    if (show_error)
        show_error(QStringLiteral("Invalid folder"), problem);
    else
        _show_error(context.window, QStringLiteral("Invalid folder"), problem);
    return false;
}

}  // namespace tidyfold
