#pragma once
// Finding the ffmpeg and ffprobe programs and running ffprobe for one value.
// Nothing is cached: tools installed or removed while the program runs are
// seen at the next call. Every function may be called from any thread.
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace tidyfold {

// The folder where the user may unpack an FFmpeg build (its bin subfolder and
// the rest of its tree are searched too), before the executable search path.
inline const QString FFMPEG_INSTALL_ROOT = QStringLiteral("/opt/ffmpeg");

// The install folder in use: FFMPEG_INSTALL_ROOT unless a test replaced it.
QString _ffmpeg_install_root();
// Replaces the install folder (tests); an empty text restores the default.
void _set_ffmpeg_install_root_for_tests(const QString &root);

// Time limit of one ffprobe run.
inline constexpr int FFPROBE_TIMEOUT_MS = 20000;

// Places inside the install folder where "ffmpeg" or "ffprobe" may lie, in order
// of preference: <root>/<name>, <root>/bin/<name>, then every folder of the
// install tree (top-down, listing order, links to folders not followed) that
// holds a file of that name in any letter case, spelled as on disk.
// Any other name gives an empty list.
QStringList _tidyfold_known_ffmpeg_candidates(const QString &name);

// (ffmpeg path, ffprobe path): for each tool the first candidate that is a
// regular executable file, else the tool found on PATH, else nothing.
QPair<std::optional<QString>, std::optional<QString>> _preferred_ffmpeg_tools();

// Runs ffprobe with args (no shell, 20 s limit). The trimmed standard output, or
// "" when it cannot start, times out (it is then killed) or exits non-zero.
QString _ffprobe_value(const QString &ffprobe_path, const QStringList &args,
                       int timeout_ms = FFPROBE_TIMEOUT_MS);

// The first line of the output as a decimal real number; nothing when empty or
// not a number. The whole-number reader truncates toward zero.
std::optional<double> _ffprobe_float_value(const QString &ffprobe_path, const QStringList &args);
std::optional<long long> _ffprobe_int_value(const QString &ffprobe_path, const QStringList &args);

// The number readers' parsing of one output text, shared with callers that
// already hold the text.
std::optional<double> _parse_ffprobe_number(const QString &output);

}  // namespace tidyfold
