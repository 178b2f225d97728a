#pragma once
// One Organizer run on a worker thread: creates the rules' target folders,
// counts the library's files, then walks the library once per rule and moves
// every file whose date passes the rule's filter into its target, never
// replacing a file. A file moved by one rule is not seen by later ones, and no
// walk enters a target folder (however spelled) or a trash folder. The
// walk opens every folder from its parent's descriptor without following a
// link, and files move from that descriptor: a folder swapped for a link during
// the run is never entered. Links stay where they are; names that are not valid
// UTF-8 are left alone and reported; our own temporary files are never moved.
#include "ops/cancel_event.h"
#include "organizer/organizer_rules.h"
#include "platform/safe_move.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <functional>
#include <memory>

namespace tidyfold {

class ScanCatalog;

struct OrganizerRuleResult {
    int index = 0;
    QString target;
    QString filter_summary;
    qint64 scanned = 0;
    qint64 matched = 0;
    qint64 moved = 0;
    qint64 skipped = 0;
    qint64 errors = 0;
};

struct OrganizerRunResult {
    bool cancelled = false;
    qint64 scanned = 0;
    qint64 matched = 0;
    qint64 moved = 0;
    // Of `moved`: files whose name in the target already held the same bytes,
    // sent to the trash instead of being moved beside their copy.
    qint64 same_content_trashed = 0;
    qint64 skipped = 0;
    qint64 errors = 0;
    QString first_error;
    QString filter_summary;  // "<number of rules> Organizer row(s)"
    QList<OrganizerRuleResult> rule_results;
    QStringList undecodable_names;  // escaped paths left alone: not valid UTF-8
};

// What the worker reaches outside itself; every member has a default.
struct OrganizerServices {
    // A file's calendar day (default: the capture date of the catalog's reader).
    FileDayLookup file_day;
    // Moves without replacing from the walked folder into the open target
    // folder under the name (default: platform::move_file_no_replace_between).
    std::function<platform::MoveResult(const platform::FileInFolder &from, const platform::FolderBelowRoot &folder,
                                       const QString &name)>
        move_file;
    // Sends a file to the trash; throws when it did not get there (default:
    // _send_to_recycle_bin). Used for a file whose identical copy already lies
    // in the target under its name (a move across file systems that was
    // killed between placing the copy and removing the original).
    std::function<void(const QString &path)> send_to_trash;
    // Progress for the status bar (default: none).
    std::function<void(const QString &text, int percent)> status;
};

// 10 + scanned / total_work * 85 rounded half to even, held within 10..95.
int _organizer_progress_percent(qint64 scanned, qint64 total_work);

class OrganizerWorker {
public:
    // catalog: whose date reader answers and whose caches are dropped when the
    // run fails (files may have moved); may be null when services give a date.
    OrganizerWorker(QString library, QList<OrganizerRule> rules, QStringList excluded,
                    std::shared_ptr<ScanCatalog> catalog, OrganizerServices services = {});

    // Runs the whole move; throws when a target folder cannot be made.
    OrganizerRunResult operator()(const CancelEvent &cancel_event);

private:
    OrganizerRunResult run(const CancelEvent &cancel_event);

    QString m_library;
    QList<OrganizerRule> m_rules;
    QStringList m_excluded;
    std::shared_ptr<ScanCatalog> m_catalog;
    OrganizerServices m_services;
};

}  // namespace tidyfold

Q_DECLARE_METATYPE(tidyfold::OrganizerRunResult)
