#pragma once
// The "FFmpeg Required" dialog behind the Sort tab's Check button: it checks
// silently for ffmpeg and ffprobe first, and only when one is missing explains
// how to install them, with a Check button that looks again after a short delay.
// GUI thread only.
#include <QDialog>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tidyfold {

inline const QString FFMPEG_DETECTED_MESSAGE = QStringLiteral("FFmpeg detected. Video compression is ready.");
inline constexpr int FFMPEG_DETECTED_MESSAGE_TIMEOUT_MS = 5000;
inline constexpr int FFMPEG_CHECK_DELAY_MS = 450;
inline constexpr int FFMPEG_DIALOG_WIDTH = 600;

struct FfmpegRequiredHooks {
    // The (ffmpeg, ffprobe) pair; empty: the program's own discovery.
    std::function<QPair<std::optional<QString>, std::optional<QString>>()> tools;
    // The Sort tab's control sync (swaps the install panel for the video options).
    std::function<void()> sync_sort_compression_rule_controls;
    // A temporary status-bar message of the main window (text, milliseconds).
    std::function<void(const QString &, int)> show_status_message;
};

// The dialog of one call. It stays alive (hidden) until a check that was still
// pending when it closed has run, then deletes itself.
class FfmpegRequiredDialog : public QDialog {
    Q_OBJECT
public:
    FfmpegRequiredDialog(QWidget *parent, FfmpegRequiredHooks hooks);

    // Looks for both tools and shows the outcome; with close_on_success it
    // accepts the dialog once they are found.
    bool detect_or_accept(bool close_on_success = false);
    bool detected() const { return m_detected; }
    // Runs the dialog modally unless the silent check succeeds; true when the
    // tools were found. Schedules the dialog's deletion.
    bool run();

    QLabel *body = nullptr;
    QPushButton *btn_check = nullptr;
    QPushButton *btn_close = nullptr;

    void _refresh_dialog_size();
    void _set_body(const QString &status_html, int weight);
    void _set_status_neutral(const QString &message) { _set_body(message, 400); }
    void _set_status_warning(const QString &message) { _set_body(message, 600); }
    void _check_ffmpeg();
    void _finish_check();

private:
    void delete_when_idle();

    FfmpegRequiredHooks m_hooks;
    QVBoxLayout *m_layout = nullptr;
    bool m_detected = false;
    bool m_check_pending = false;
    bool m_finished = false;
};

// The status texts, naming the folder where the user may unpack FFmpeg.
QString _ffmpeg_checking_status_html();
QString _ffmpeg_missing_status_html();

// True when both tools are found, by the silent check or by a check inside the
// dialog that closed it; false when the user closed the dialog.
bool _show_sort_ffmpeg_required_dialog(QWidget *parent, const FfmpegRequiredHooks &hooks);

// The Sort tab's Check button: the dialog, the status-bar message on success,
// and the control sync in every case.
void _on_sort_ffmpeg_check_clicked(QWidget *parent, const FfmpegRequiredHooks &hooks);

}  // namespace tidyfold
