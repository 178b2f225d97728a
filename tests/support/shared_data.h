#pragma once
// The shared test data beside the source tree: <source root>/../shared, holding
// models/ (the face detector model) and testdata/ (photos). The source root is
// the one the build was configured from, so a clone anywhere finds the folder
// beside it; tests that need it skip with a message naming the folder when it is
// not there. Nothing of it is ever committed.
#include <QDir>
#include <QString>

namespace tidyfold::testing {

inline QString shared_data_folder()
{
    return QDir::cleanPath(QDir(qEnvironmentVariable("TIDYFOLD_SOURCE_DIR")).absoluteFilePath(QStringLiteral("../shared")));
}

// A path inside it, such as "models/face_detection_yunet_2026may.onnx".
inline QString shared_data_path(const QString &relative) { return QDir(shared_data_folder()).filePath(relative); }

}  // namespace tidyfold::testing
