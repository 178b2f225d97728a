#pragma once
// Replacing a file in one step: the bytes go to "<target><suffix>" in the same
// folder, are flushed to the disk, and that file is renamed over the target.
#include <QByteArray>
#include <QString>

namespace tidyfold::platform {

// Returns true when the target holds `data`. On failure the temporary file is
// removed, the target keeps its previous content, and `error` (when given) gets a
// description of what failed.
bool write_file_atomically(const QString &target, const QByteArray &data, QString *error = nullptr,
                           const QString &temp_suffix = QStringLiteral(".tmp"));

}  // namespace tidyfold::platform
