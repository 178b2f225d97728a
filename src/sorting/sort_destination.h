#pragma once
// Where a sorted file belongs (root/YYYY/<English month>/name) and how a taken
// destination name is resolved: an identical file there makes the incoming one a
// duplicate, a different one sends it to the first free numbered name.
#include <QDateTime>
#include <QString>
#include <functional>
#include <utility>

namespace tidyfold {

// Splits the final component at its last dot; leading dots are not an extension.
std::pair<QString, QString> _split_extension(const QString &path);

// January..December, whatever the system language.
QString _english_month_name(int month);

// root/YYYY/Month for a capture date.
QString _sort_target_folder(const QString &root, const QDateTime &date);

QString _sort_destination_for_path(const QString &root, const QString &path, const QDateTime &date);
bool _is_original_name_in_correct_sort_folder(const QString &root, const QString &path, const QDateTime &date);

// dest with "_<number>" inserted before its extension.
QString _numbered_destination_path(const QString &dest_path, long long number);

struct CollisionResult {
    QString action;  // "recycle" or "move"
    QString path;
};

// Called when dest_path exists and is not src_path. sha256 throws when a file
// cannot be read; the error passes to the caller.
CollisionResult _resolve_sort_destination_collision(const QString &src_path, const QString &dest_path,
                                                    const std::function<QString(const QString &)> &sha256);

}  // namespace tidyfold
