/*
 * Builds a throwaway library with a second folder outside it, puts files and their dates in place,
 * and runs an OrganizerWorker over the result. add() enters a date under the bare file name, the
 * hook made by services() looks it up there, and run() hands rules and hooks to a new worker.
 * Those hooks hold the fixture's address, so it must outlive the services it gave out.
 */
#pragma once
// A library in a temporary folder whose files get their dates from a table, for
// the Organizer's rules and worker.
#include "organizer/organizer_worker.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <atomic>

namespace tidyfold::testing {

class OrganizerFixture {
public:
    OrganizerFixture()
    {
        root = dir.path() + QStringLiteral("/library");
        outside = dir.path() + QStringLiteral("/outside");
        QDir().mkpath(root);
        QDir().mkpath(outside);
    }

    QString at(const QString &relative) const { return root + QLatin1Char('/') + relative; }

    // Empty content is replaced by the relative path, so a file added with "" is not empty on
    // disk. Dates go by bare name: of two files called a.jpg in different folders, the date added
    // last counts for both.
    QString add(const QString &relative, const QDate &day = QDate(), const QByteArray &content = "x")
    {
        const QString path = at(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content.isEmpty() ? relative.toUtf8() : content);
        f.close();
        if (day.isValid())
            days.insert(QFileInfo(path).fileName(), day);
        return path;
    }

    QString folder(const QString &relative) const
    {
        QDir().mkpath(at(relative));
        return at(relative);
    }

    // Every file below the library, relative, sorted.
    QStringList files() const
    {
        QStringList out;
        // QDir::System lets pipes and dangling links show up in the list. Linked folders are not
        // entered, as FollowSymlinks is not set.
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out << QDir(root).relativeFilePath(it.next());
        out.sort();
        return out;
    }

    // Dates by file name, whatever folder the file is in now.
    OrganizerServices services()
    {
        OrganizerServices s;
        s.file_day = [this](const QString &path) -> std::optional<QDate> {
            ++day_reads;
            const auto it = days.constFind(QFileInfo(path).fileName());
            // A file without an entry still counts as dated, on a day that the March 2024 filters
            // of the tests do not cover.
            if (it == days.constEnd())
                return QDate(2000, 1, 1);
            return *it;
        };
        s.status = [this](const QString &text, int percent) { statuses.push_back({text, percent}); };
        return s;
    }

    OrganizerRule rule(int index, const QString &target_relative, const DateFilterSpec &spec) const
    {
        OrganizerRule r;
        r.index = index;
        r.target = at(target_relative);
        r.target_abs = r.target;
        r.filter_spec = spec;
        r.filter_summary = _organizer_date_filter_summary_from_spec(spec);
        return r;
    }

    OrganizerRunResult run(const QList<OrganizerRule> &rules, OrganizerServices s, const CancelEvent &cancel = {},
                           std::shared_ptr<ScanCatalog> catalog = {})
    {
        QStringList excluded;
        for (const OrganizerRule &r : rules)
            excluded << r.target_abs;
        OrganizerWorker worker(root, rules, excluded, std::move(catalog), std::move(s));
        return worker(cancel);
    }

    QTemporaryDir dir;
    QString root;
    QString outside;
    QHash<QString, QDate> days;
    std::atomic<int> day_reads{0};
    QList<QPair<QString, int>> statuses;
};

}  // namespace tidyfold::testing
