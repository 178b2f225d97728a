/*
 * Builds images and files for tests, some damaged in a controlled way. A GIF is put together in
 * layers: pixel codes are packed into bytes, wrapped into a frame, and three frames are joined,
 * with any damage confined to the second. Other helpers draw a picture with Qt, spoil the pixels
 * of a PNG, set a file's age, or write a script. Those that touch the disk or start a program
 * report failure as false.
 */
#include "safety_fixtures.h"

#include "support/temp_home.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>

namespace tidyfold::testing {

namespace {

constexpr int W = 8;
constexpr int H = 8;

// LZW data with 3-bit codes only: a clear code before every second pixel keeps
// the code table from growing. `bad_code` puts a code the table cannot hold
// right after one clear in the middle.
QByteArray lzw_codes(bool bad_code)
{
    const int clear = 4;
    const int end = 5;
    QList<int> codes;
    for (int i = 0; i < W * H; ++i) {
        if (i % 2 == 0)
            codes.append(clear);
        // Pixel 32 is even, so a clear code was just added. The table then knows only codes 0 to
        // 5, which makes 7 invalid.
        if (bad_code && i == W * H / 2) {
            codes.append(7);
            continue;
        }
        codes.append(((i % W) + (i / W)) % 4);
    }
    codes.append(end);
    QByteArray out;
    quint32 bits = 0;
    int count = 0;
    for (int code : codes) {
        // Codes are packed from the lowest bit up: 4, 0 and 1 give 4 + 0 + 64 = 68 as the first
        // byte.
        bits |= quint32(code) << count;
        count += 3;
        while (count >= 8) {
            out.append(char(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    }
    // 97 codes of 3 bits make 291 bits, or 36 bytes and 3 bits. Those last bits are the end code,
    // which would be lost here.
    if (count > 0)
        out.append(char(bits & 0xFF));
    return out;
}

QByteArray le16(int v) { return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char((v >> 8) & 0xFF)); }

QByteArray frame(const QByteArray &lzw)
{
    QByteArray b = QByteArray::fromHex("21f904000a000000");
    b += char(0x2C);
    b += le16(0) + le16(0) + le16(W) + le16(H);
    b += char(0x00);
    b += char(0x02);
    // A block's length is one byte, so longer data must be split; the zero byte after the loop
    // ends the list.
    for (qsizetype i = 0; i < lzw.size(); i += 255) {
        const QByteArray chunk = lzw.mid(i, 255);
        b += char(chunk.size());
        b += chunk;
    }
    b += char(0x00);
    return b;
}

}  // namespace

QByteArray make_gif(GifDamage damage)
{
    QByteArray out = "GIF89a";
    out += le16(W) + le16(H);
    out += QByteArray::fromHex("810000");
    out += QByteArray::fromHex("000000ffffffff00000000ff");  // four colors
    out += QByteArray::fromHex("21ff0b") + "NETSCAPE2.0" + QByteArray::fromHex("0301000000");
    const QByteArray good = frame(lzw_codes(false));
    out += good;
    switch (damage) {
    case GifDamage::None:
        out += good;
        break;
    case GifDamage::BadCode:
        out += frame(lzw_codes(true));
        break;
    case GifDamage::ShortFrame:
        // Keeps 12 of 37 bytes. The block lengths still agree, so only the pixels run out.
        out += frame(lzw_codes(false).left(lzw_codes(false).size() / 3));
        break;
    case GifDamage::CutInSecondFrame:
        // Twenty bytes reach just past the first block's length, so its data is missing, as are
        // the third frame and the trailer.
        out += good.left(20);
        return out;
    }
    out += good;
    out += char(0x3B);
    return out;
}

QByteArray make_image(const char *format, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int i = 0; i < 12; ++i)
        painter.fillRect(i * width / 12, 0, width / 24 + 1, height, QColor::fromHsv(i * 30, 200, 200));
    painter.drawEllipse(width / 4, height / 4, width / 2, height / 2);
    painter.end();
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return data;
}

QByteArray damage_png_pixels(const QByteArray &png)
{
    QByteArray out = png;
    const qsizetype idat = out.indexOf("IDAT");
    if (idat < 4)
        return out;
    const quint32 length = (quint32(quint8(out[idat - 4])) << 24) | (quint32(quint8(out[idat - 3])) << 16) |
                           (quint32(quint8(out[idat - 2])) << 8) | quint32(quint8(out[idat - 1]));
    // Overwrites the middle third: with 300 bytes of data, bytes 100 to 199.
    for (qsizetype i = idat + 4 + length / 3; i < idat + 4 + qsizetype(length) * 2 / 3; ++i)
        out[i] = char(0xA5 ^ i);
    // The checksum covers the chunk type and data. Working it out again keeps the chunk valid, so
    // the damage shows only in the pixel data.
    quint32 crc = 0xFFFFFFFFu;
    for (qsizetype i = idat; i < idat + 4 + qsizetype(length); ++i) {
        crc ^= quint8(out[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    crc ^= 0xFFFFFFFFu;
    const qsizetype at = idat + 4 + length;
    for (int k = 0; k < 4; ++k)
        out[at + k] = char((crc >> (24 - 8 * k)) & 0xFF);
    return out;
}

bool set_age(const QString &path, double age_seconds)
{
    const double when = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - age_seconds;
    struct timespec times[2];
    times[0].tv_sec = time_t(when);
    times[0].tv_nsec = long((when - double(times[0].tv_sec)) * 1e9);
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

bool write_aged(const QString &path, const QByteArray &data, double age_seconds)
{
    // The age must be set last, because writing moves the file's time to now.
    return write_file(path, data) && set_age(path, age_seconds);
}

bool write_script(const QString &path, const QByteArray &body)
{
    if (!write_file(path, "#!/bin/sh\n" + body + "\n"))
        return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool run_ffmpeg(const QStringList &args)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    // A missing ffmpeg looks the same to callers as a failed run.
    if (ffmpeg.isEmpty())
        return false;
    QProcess process;
    process.start(ffmpeg, QStringList{"-v", "error", "-y"} + args);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace tidyfold::testing
