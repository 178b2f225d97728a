#pragma once
// Small media files made by code for the browser tests.
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>

namespace tidyfold::testing {

// Writes an image of the given size; the format comes from the file name.
inline bool write_test_image(const QString &path, int width, int height, QColor color = QColor(200, 120, 40))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image.save(path);
}

}  // namespace tidyfold::testing
