/*
 * Looks for ffmpeg and ffprobe and, when either is missing, shows install instructions in a modal
 * dialog. run() does a first look before anything is visible and enters exec() only if that fails;
 * the Check button then leads through a short timer to _finish_check(), which repeats the look and
 * closes the dialog on success. Two flags, m_check_pending and m_finished, decide between run()
 * and the timer callback which of them schedules the deletion, so a dialog must be created with
 * new and left alone after run().
 */
#include "ui/compress/ffmpeg_required_dialog.h"

#include "app/constants.h"
#include "compress/ffmpeg_tools.h"
#include "platform/desktop_texts.h"
#include "ui/common/app_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace tidyfold {

namespace {

// Escaped because the path is placed inside rich text, where a folder name with & or < would
// otherwise be read as markup.
QString install_root_html() { return _ffmpeg_install_root().toHtmlEscaped(); }

}  // namespace

QString _ffmpeg_checking_status_html()
{
    return QStringLiteral("Checking <b>%1</b>...").arg(install_root_html());
}

QString _ffmpeg_missing_status_html()
{
    const QString root = install_root_html();
    return QStringLiteral("<b>FFmpeg not found in %1 or on your PATH yet.</b><br>Install the <b>%2</b> package, or "
                          "make sure both ffmpeg and ffprobe exist under:<br>%1, then click <b>Check</b> again.")
        .arg(root, FFMPEG_PACKAGE_NAME.toHtmlEscaped());
}

FfmpegRequiredDialog::FfmpegRequiredDialog(QWidget *parent, FfmpegRequiredHooks hooks)
    : QDialog(parent), m_hooks(std::move(hooks))
{
    // With an empty hook the call in detect_or_accept() would throw, so a default is put in place
    // before anything can ask.
    if (!m_hooks.tools)
        m_hooks.tools = [] { return _preferred_ffmpeg_tools(); };
    setWindowIcon(app_icon());
    setWindowTitle(QStringLiteral("FFmpeg Required"));
    setModal(true);
    setMinimumWidth(FFMPEG_DIALOG_WIDTH);
    setStyleSheet(QStringLiteral("QDialog { background-color: %1; } QLabel { background: transparent; }").arg(BG_COLOR));

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(14, 14, 14, 14);
    m_layout->setSpacing(8);
    m_layout->setSizeConstraint(QLayout::SetFixedSize);

    body = new QLabel(this);
    body->setTextFormat(Qt::RichText);
    body->setOpenExternalLinks(true);
    body->setTextInteractionFlags(Qt::TextBrowserInteraction);
    body->setWordWrap(true);
    body->setMargin(0);
    body->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    btn_check = new QPushButton(QStringLiteral("Check"), this);
    btn_check->setProperty("buttonTier", QStringLiteral("highlight"));
    btn_close = new QPushButton(QStringLiteral("Close"), this);
    btn_close->setProperty("buttonTier", QStringLiteral("secondary"));
    connect(btn_check, &QPushButton::clicked, this, [this] { _check_ffmpeg(); });
    connect(btn_close, &QPushButton::clicked, this, &QDialog::reject);

    auto *row_actions = new QHBoxLayout();
    row_actions->setContentsMargins(0, 0, 0, 0);
    row_actions->setSpacing(8);
    row_actions->addStretch(1);
    row_actions->addWidget(btn_check);
    row_actions->addWidget(btn_close);

    m_layout->addWidget(body);
    m_layout->addLayout(row_actions);
    // The body is still empty here; each later _set_body() fits the dialog again to its new text.
    _refresh_dialog_size();
}

void FfmpegRequiredDialog::_refresh_dialog_size()
{
    // A word-wrapped label's height depends on its width, so the width is fixed first, then the
    // label and the layout are recalculated, and only then is sizeHint() read. The width is 600 -
    // 28 = 572, the 28 being the left and right layout margins of 14 each.
    body->setFixedWidth(std::max(320, FFMPEG_DIALOG_WIDTH - 28));
    body->adjustSize();
    m_layout->activate();
    setFixedSize(FFMPEG_DIALOG_WIDTH, sizeHint().height());
}

void FfmpegRequiredDialog::_set_body(const QString &status_html, int weight)
{
    // status_html goes into the page unescaped, so callers must pass finished HTML. The nine
    // values are given to one arg() call, which replaces the markers in a single pass: a percent
    // sign in a path or in the status is not taken for another marker.
    const QString root = install_root_html();
    // The distribution's package first; a downloaded build goes in the install folder.
    const QString html =
        QStringLiteral("<p style=\"margin:0 0 16px 0;\">Read how to install FFmpeg on your computer: "
                       "<a href=\"%1\" target=\"_blank\">%7</a></p>"
                       "<p style=\"margin:0 0 10px 0;\"><b>Step 1:</b> Install the <b>%8</b> package: "
                       "<b>%9</b></p>"
                       "<p style=\"margin:0 0 10px 0;\"><b>Step 2:</b> Or download a build from the "
                       "<a href=\"%2\">official FFmpeg download page</a> and put ffmpeg and ffprobe in "
                       "<b>%3</b>.</p>"
                       "<p style=\"margin:0 0 16px 0;\"><b>Step 3:</b> Click Check. Tidyfold will look for FFmpeg "
                       "in <b>%3</b> and on your PATH.</p>"
                       "<p style=\"margin:0; color:%4; font-weight:%5;\">%6</p>")
            .arg(FFMPEG_HELP_URL.toHtmlEscaped(), FFMPEG_DOWNLOAD_URL.toHtmlEscaped(), root, ACCENT_DARK,
                 QString::number(weight), status_html, FFMPEG_HELP_LINK_TEXT.toHtmlEscaped(),
                 FFMPEG_PACKAGE_NAME.toHtmlEscaped(), FFMPEG_PACKAGE_COMMAND.toHtmlEscaped());
    body->setText(html);
    _refresh_dialog_size();
}

bool FfmpegRequiredDialog::detect_or_accept(bool close_on_success)
{
    const auto pair = m_hooks.tools();
    // Tests that both optionals hold a value; one tool without the other counts as missing.
    if (pair.first && pair.second) {
        m_detected = true;
        _set_status_neutral(FFMPEG_DETECTED_MESSAGE);
        // accept() ends the exec() loop in run(), but exec() returns only after the calling slot
        // has finished.
        if (close_on_success)
            accept();
        return true;
    }
    m_detected = false;
    _set_status_warning(_ffmpeg_missing_status_html());
    return false;
}

void FfmpegRequiredDialog::_check_ffmpeg()
{
    // Disabled until the check is over, so a second click cannot start another timer while one is
    // pending.
    btn_check->setEnabled(false);
    btn_check->setText(QStringLiteral("Checking..."));
    _set_status_neutral(_ffmpeg_checking_status_html());
    m_check_pending = true;
    // The delay returns to the event loop, which lets the "Checking..." texts be painted. With
    // this as context the callback is dropped if the dialog is destroyed first.
    QTimer::singleShot(FFMPEG_CHECK_DELAY_MS, this, [this] { _finish_check(); });
}

void FfmpegRequiredDialog::_finish_check()
{
    m_check_pending = false;
    const bool was_visible = isVisible();
    if (detect_or_accept(true) && m_hooks.show_status_message)
        m_hooks.show_status_message(FFMPEG_DETECTED_MESSAGE, FFMPEG_DETECTED_MESSAGE_TIMEOUT_MS);
    if (m_hooks.sync_sort_compression_rule_controls)
        m_hooks.sync_sort_compression_rule_controls();
    // A dialog that has just been accepted, or was closed during the delay, keeps its button as it
    // is.
    if (was_visible && isVisible()) {
        btn_check->setText(QStringLiteral("Check"));
        btn_check->setEnabled(true);
    }
    // True only when run() ended while this check was pending and so left the deletion to this
    // call. After a successful check in an open dialog, run() has not resumed yet and schedules it
    // itself.
    if (m_finished)
        delete_when_idle();
}

void FfmpegRequiredDialog::delete_when_idle()
{
    if (!m_check_pending)
        deleteLater();
}

bool FfmpegRequiredDialog::run()
{
    m_detected = false;
    if (detect_or_accept(false)) {
        m_finished = true;
        delete_when_idle();
        return true;
    }
    const int outcome = exec();
    m_finished = true;
    // Worked out before the deletion is scheduled. Closing the dialog gives Rejected, so a pending
    // check that succeeds later does not change this answer.
    const bool found = outcome == QDialog::Accepted && m_detected;
    delete_when_idle();
    return found;
}

bool _show_sort_ffmpeg_required_dialog(QWidget *parent, const FfmpegRequiredHooks &hooks)
{
    // No delete here: run() schedules it on each of its return paths, or leaves it to the pending
    // check.
    auto *dialog = new FfmpegRequiredDialog(parent, hooks);
    return dialog->run();
}

void _on_sort_ffmpeg_check_clicked(QWidget *parent, const FfmpegRequiredHooks &hooks)
{
    if (_show_sort_ffmpeg_required_dialog(parent, hooks) && hooks.show_status_message)
        hooks.show_status_message(FFMPEG_DETECTED_MESSAGE, FFMPEG_DETECTED_MESSAGE_TIMEOUT_MS);
    if (hooks.sync_sort_compression_rule_controls)
        hooks.sync_sort_compression_rule_controls();
}

}  // namespace tidyfold
