#pragma once
// The junk walk over the library catalog: listing probable junk files, and
// sending them to the trash for the sort engine. Qt Core only; everything it
// needs of other features comes in as parameters, so workers never reach
// window state and tests run headless.
#include "cleanup/junk_rules.h"
#include "ops/cancel_event.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace tidyfold {

class UISignals;

inline const QString JUNK_SCAN_LABEL = QStringLiteral("Junk scan");

// What the junk walk needs of the library catalog.
struct JunkWalkSource {
    // Number of catalogued files of the folder, all extensions; builds the
    // catalog when it is not current. 0 when there is none.
    std::function<qint64(const QString &root, const CancelEvent &cancel)> entry_count;
    // Calls `visit` with the path of every catalogued file of the folder (all
    // extensions, catalog order, vanished files skipped) until it returns false
    // or the cancel event is set.
    std::function<void(const QString &root, const CancelEvent &cancel,
                       const std::function<bool(const QString &path)> &visit)>
        for_each_path;
    // Brings the catalog up to date with the disk before the walk; false when
    // cancelled or when the folder is not there. Empty: the stored catalog serves.
    std::function<bool(const QString &root, const CancelEvent &cancel)> refresh;
};

// How a junk worker reports and acts; each member may be empty.
struct JunkScanHooks {
    // Progress of the search: file `current` of `total` (shown as "Junk scan N%").
    std::function<void(qint64 current, qint64 total)> progress;
    std::function<void(const QString &text, int percent)> status;
    std::function<void(const QString &text, const QString &color)> log;
    // Moves one file to the trash; never deletes it outright. Returns false and
    // sets the error text when the file stays where it was.
    std::function<bool(const QString &path, QString *error)> recycle;
};

// The result delivered by junk_done: every hit of the scan, in walk order.
struct JunkScanResult {
    QStringList hits;
};

struct JunkRecycleResult {
    int recycled = 0;
    int failed = 0;
    QString first_error;
};

// Narrows the found junk before any of it is recycled (a scheduled run keeps
// back files that may still be being written). Returns the paths to recycle.
using JunkHitFilter = std::function<QStringList(const QStringList &hits, const CancelEvent &cancel)>;

// Every catalogued file of `root_folder` that the rules mark as junk, in walk
// order, each path once. A stop during the walk gives an empty list.
QStringList _find_junk_files(const QString &root_folder, const CancelEvent &cancel_event, const JunkRules &rules,
                             const JunkWalkSource &source, const JunkScanHooks &hooks);

// Finds the junk of `root_folder` and sends each file to the trash. A file that
// cannot be trashed stays, is logged and counted; the walk goes on. After a
// stop, the counts so far.
JunkRecycleResult _recycle_junk_files(const QString &root_folder, const CancelEvent &cancel_event,
                                      const JunkRules &rules, const JunkWalkSource &source,
                                      const JunkScanHooks &hooks, const JunkHitFilter &hit_filter = {});

// Worker hooks that report through the hub (progress as "Junk scan N%") and
// trash through the platform layer.
JunkScanHooks junk_scan_worker_hooks(const std::shared_ptr<UISignals> &signals);

}  // namespace tidyfold

Q_DECLARE_METATYPE(tidyfold::JunkScanResult)
Q_DECLARE_METATYPE(tidyfold::JunkRecycleResult)
