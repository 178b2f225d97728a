#pragma once
// The application's message boxes and centred popups: one look (palette, font,
// purple information icon, application icon), sized to their text, modal and
// centred on the window that asked for them, or on the primary screen when that
// window is hidden. GUI thread only.
//
// Texts are shown as plain text by default, since they usually carry outside
// text (file names, error texts). A caller that passes markup on purpose passes
// Qt::RichText and escapes the outside parts with toHtmlEscaped().
#include <QIcon>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QStringList>
#include <Qt>

class QDialog;
class QMessageBox;
class QWidget;

namespace tidyfold {

// The owner of a box or popup opened without a parent (the main window), and
// the window icon of every box. Set by the main window once it exists.
void set_popup_main_window(QWidget *window);
QWidget *popup_main_window();
void set_popup_app_icon(const QIcon &icon);

QPixmap _info_icon_pixmap(int size = 56);
QString _message_box_stylesheet();
void _fit_message_box_to_content(QMessageBox *mb, const QStringList &texts, int min_text_width = 340,
                                 int max_text_width = 760);
void _center_popup(QWidget *dialog, QWidget *parent = nullptr);
// Where a new top-level window opened on parent's desktop (or the main
// window's) may put its contents so that its frame stays off the desktop's
// panels: the screen's available area (the owner's screen while it is
// visible, else the primary one) less the title bar and borders that the
// owner's own frame shows. An empty rectangle when there is no screen.
QRect _available_client_area(QWidget *parent = nullptr);
int _exec_centered_popup(QDialog *dialog, QWidget *parent = nullptr);

void _show_info(QWidget *parent, const QString &title, const QString &text, Qt::TextFormat format = Qt::PlainText);
void _show_error(QWidget *parent, const QString &title, const QString &text, Qt::TextFormat format = Qt::PlainText);
void _show_warning(QWidget *parent, const QString &title, const QString &text,
                   Qt::TextFormat format = Qt::PlainText);
bool _ask_confirmation(QWidget *parent, const QString &title, const QString &text,
                       Qt::TextFormat format = Qt::PlainText);

struct WindowContext;

// The check every scan start makes of its folder: true when it is an existing
// folder; otherwise shows "Invalid folder" with the reason (through
// `show_error` when given) and, for a folder that went away, tells the window.
// `empty_text` replaces the text for an empty field where a scan has its own.
bool _require_scan_root(const WindowContext &context, const QString &folder,
                        const std::function<void(const QString &title, const QString &text)> &show_error = {},
                        const QString &empty_text = {});

}  // namespace tidyfold
