/*
 * Finds a month folder inside a year folder, either from the spelling of a path or by walking the
 * disk. Both example functions share walk_for_structure, which first tries the components of the
 * given path and only then goes down from the folder; they differ in whether the year folders
 * directly under the root may match. The two name tests decide every match, on disk and in text.
 */
#include "sorting/year_month_structure.h"

#include "sorting/sort_operation_spec.h"
#include "catalog/scan_catalog.h"
#include "platform/file_status.h"

#include <QChar>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <set>
#include <vector>

namespace tidyfold {

namespace {

QStringList path_components(const QString &absolute_path)
{
    // "/srv/Photos/2024" -> "/", "srv", "Photos", "2024"
    QStringList parts = absolute_path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // SkipEmptyParts drops the leading slash, so it is put back as a component of its own;
    // join_components starts from it and so gives an absolute path.
    parts.prepend(QStringLiteral("/"));
    return parts;
}

// `count` must not exceed the number of parts, since parts[i] is read unchecked. "/", "srv",
// "2024" with count 3 gives "/srv/2024": the slash test stops a second slash after the root.
QString join_components(const QStringList &parts, qsizetype count)
{
    QString path = parts.value(0);
    for (qsizetype i = 1; i < count; ++i) {
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        path += parts[i];
    }
    return QDir::cleanPath(path);
}

struct Subfolder {
    QString name;
    bool is_link = false;
};

std::vector<Subfolder> list_subfolders(const QString &folder)
{
    std::vector<Subfolder> result;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    result.reserve(entries.size());
    for (const QFileInfo &entry : entries)
        result.push_back({entry.fileName(), entry.isSymLink()});
    return result;
}

// Top-down walk from `folder` that stops at the first year folder holding a month
// folder; `skip_sort_output` passes over <root>/<year>/<month>.
QString walk_for_structure(const QString &folder, bool skip_sort_output)
{
    // Comes before the disk checks and ignores skip_sort_output: a folder that itself lies in a
    // year/month pair is reported to both callers, even if it does not exist.
    if (const QString in_path = _sort_year_month_example_in_path(folder); !in_path.isEmpty())
        return in_path;
    const QString root = _absolute_sort_path(folder.trimmed());
    if (root.isEmpty() || !QFileInfo(root).isDir() || _is_recycle_bin_path(root))
        return {};

    struct Pending {
        QString path;
        int depth;
    };
    std::vector<Pending> stack{{root, 0}};
    // A folder reached again under another name (a bind mount inside the
    // library) is not walked again; its own name still counts as a year's.
    std::set<std::pair<std::uint64_t, std::uint64_t>> visited;  // device, inode
    while (!stack.empty()) {
        const Pending current = std::move(stack.back());
        stack.pop_back();
        const auto status = platform::file_status(current.path, current.depth == 0);  // the root may be a link
        // Without a status nothing is inserted and `seen` stays false, so the folder is still
        // walked.
        const bool seen = status && !visited.insert({status->device, status->inode}).second;

        std::vector<Subfolder> subfolders = list_subfolders(current.path);
        // Dropped before the month test and the descent, so a recycle bin can neither match nor be
        // entered.
        std::erase_if(subfolders, [&](const Subfolder &s) {
            return _is_recycle_bin_path(current.path + QLatin1Char('/') + s.name);
        });

        const QString own_name = current.depth == 0 ? QFileInfo(current.path).fileName()
                                                    : current.path.section(QLatin1Char('/'), -1);
        // Depth 1 is <root>/<year>. Only its match is suppressed; its subfolders are still pushed,
        // so <root>/2024/2023/May is found at depth 2.
        const bool at_sort_output = skip_sort_output && current.depth == 1;
        if (_is_sort_year_name(own_name) && !at_sort_output) {
            // Links are not filtered here, so a linked month folder counts although the walk never
            // enters one.
            for (const Subfolder &sub : subfolders) {
                if (_is_sort_month_name(sub.name))
                    return QDir::cleanPath(current.path + QLatin1Char('/') + sub.name);
            }
        }
        if (seen)
            continue;
        // Pushed in reverse because the stack pops from its end; folders are thus visited in the
        // order the listing gave.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
            if (!it->is_link)
                stack.push_back({QDir::cleanPath(current.path + QLatin1Char('/') + it->name), current.depth + 1});
        }
    }
    return {};
}

}  // namespace

bool _is_sort_year_name(const QString &name)
{
    // Counted in code points: a digit outside the basic plane takes two UTF-16 units but must
    // count once.
    const QList<uint> code_points = name.trimmed().toUcs4();
    if (code_points.size() != 4)
        return false;
    for (const uint cp : code_points) {
        if (QChar::category(static_cast<char32_t>(cp)) != QChar::Number_DecimalDigit)
            return false;
    }
    return true;
}

bool _is_sort_month_name(const QString &name)
{
    static const QSet<QString> months{
        QStringLiteral("january"), QStringLiteral("february"), QStringLiteral("march"),
        QStringLiteral("april"),   QStringLiteral("may"),      QStringLiteral("june"),
        QStringLiteral("july"),    QStringLiteral("august"),   QStringLiteral("september"),
        QStringLiteral("october"), QStringLiteral("november"), QStringLiteral("december")};
    return months.contains(name.trimmed().toLower());
}

bool _path_is_in_sort_output_folder(const QString &root_folder, const QString &path)
{
    const QString root = _absolute_sort_path(root_folder);
    const QString file = _absolute_sort_path(path);
    if (root.isEmpty() || file.isEmpty())
        return false;
    // The closing slash keeps "/srv/lib" from matching a file under "/srv/library".
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!file.startsWith(prefix))
        return false;
    const QStringView relative = QStringView(file).mid(prefix.size());
    const qsizetype first = relative.indexOf(QLatin1Char('/'));
    if (first <= 0)
        return false;
    const qsizetype second = relative.indexOf(QLatin1Char('/'), first + 1);
    // Needs a non-empty month and something after it. "2024/May/a.jpg" has its slashes at 4 and 8
    // and passes; "2024/May" has no second slash and fails.
    if (second <= first + 1 || second + 1 >= relative.size())
        return false;
    return _is_sort_year_name(relative.left(first).toString())
        && _is_sort_month_name(relative.mid(first + 1, second - first - 1).toString());
}

QString _sort_year_month_example_in_path(const QString &folder)
{
    const QString absolute = _absolute_sort_path(folder.trimmed());
    if (absolute.isEmpty())
        return {};
    const QStringList parts = path_components(absolute);
    if (parts.size() < 2)
        return {};
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        // The count includes the month itself: for "/", "srv", "2024", "May", "x" the pair starts
        // at i = 2, and 4 components give "/srv/2024/May".
        if (_is_sort_year_name(parts[i]) && _is_sort_month_name(parts[i + 1]))
            return join_components(parts, i + 2);
    }
    return {};
}

QString _folder_sorted_structure_example(const QString &folder)
{
    return walk_for_structure(folder, false);
}

QString _folder_sort_warning_structure_example(const QString &folder)
{
    return walk_for_structure(folder, true);
}

}  // namespace tidyfold
