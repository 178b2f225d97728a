#pragma once
// The image library's view of a file: a source reading a regular file through
// a descriptor opened without waiting and checked first (see
// platform/regular_file.h), so a fifo or folder found in a photo's place never
// holds a decode in open(), and nothing is read by the path again.
#include <QByteArray>
#include <QString>

typedef struct _VipsSource VipsSource;

namespace tidyfold {

// A fresh source of the regular file at `path` (never an earlier load of the
// same name), which the caller unrefs; null with the image library's error
// set (for something other than a regular file, "it is not a regular file").
VipsSource *open_regular_image_source(const QString &path);
// The same for a path in its file-system encoding (QFile::encodeName).
VipsSource *open_regular_image_source(const QByteArray &encoded_path);

}  // namespace tidyfold
