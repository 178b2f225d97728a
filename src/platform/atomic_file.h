#pragma once
// Replacing a file in one step: the bytes go to "<target><suffix>" in the same
// folder, are flushed to the disk, and that file is renamed over the target.
#include <QByteArray>
#include <QByteArrayList>
#include <QString>

namespace tidyfold::platform {

// Returns true when the target holds `data`. On failure the temporary file is
// removed, the target keeps its previous content, and `error` (when given) gets a
// description of what failed. The new file keeps the permissions of the target
// it replaces, or gets `mode` when one is given (not -1).
bool write_file_atomically(const QString &target, const QByteArray &data, QString *error = nullptr,
                           const QString &temp_suffix = QStringLiteral(".tmp"), int mode = -1);
// The same for content kept in pieces, written one after the other.
bool write_file_atomically(const QString &target, const QByteArrayList &pieces, QString *error = nullptr,
                           const QString &temp_suffix = QStringLiteral(".tmp"), int mode = -1);

}  // namespace tidyfold::platform
