#pragma once
// Files for the safety-filter tests, made by code in a temporary folder.
#include <QByteArray>
#include <QString>

namespace tidyfold::testing {

enum class GifDamage { None, BadCode, ShortFrame, CutInSecondFrame };

// A three-frame 8x8 animated GIF; the second frame damaged as asked.
QByteArray make_gif(GifDamage damage);

// A JPEG or PNG of the given size encoded by Qt (format "JPG", "PNG", "BMP", ...).
QByteArray make_image(const char *format, int width = 96, int height = 64);

// The PNG with bytes of its pixel data overwritten and the chunk checksum made
// to match again, so only a decoder can tell.
QByteArray damage_png_pixels(const QByteArray &png);

// Writes the bytes and sets the file's modification time `age_seconds` before now
// (negative: in the future). Returns false on failure.
bool write_aged(const QString &path, const QByteArray &data, double age_seconds = 3600);
bool set_age(const QString &path, double age_seconds);

// A small executable shell script standing in for ffprobe.
bool write_script(const QString &path, const QByteArray &body);

// Runs ffmpeg with the arguments; false when it is missing or fails.
bool run_ffmpeg(const QStringList &args);

}  // namespace tidyfold::testing
