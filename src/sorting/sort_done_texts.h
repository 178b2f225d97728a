#pragma once
// The texts that report a finished, stopped or failed sort or compress run:
// the dashboard line, the summary box of a manual run, the log line of a
// scheduled run and the safety-check report. Pure; built from the result record.
#include "sorting/sort_services.h"

#include <QString>
#include <QStringList>

namespace tidyfold {

// The result record read with every key's default.
struct SortDoneView {
    bool compress_only = false;
    bool recurring_run = false;
    bool worker_failed = false;
    bool cancelled = false;
    bool skip_already_sorted_enabled = false;
    bool compression_enabled = false;
    std::int64_t media_found = 0, scanned = 0, already_sorted = 0, skipped_already_sorted = 0, moved = 0,
                 compressed = 0, compression_skipped_by_rule = 0, compression_kept_original = 0, junk_skipped = 0,
                 junk_recycled = 0, duplicate_recycled = 0, errors = 0, compression_space_saved = 0,
                 protected_skipped = 0;
    double elapsed_seconds = 0.0;
    QString first_error;
    QString root;
    Json protected_skip_reasons = Json::object();
    Json protected_skip_examples = Json::array();
    QStringList sorted_paths;
    QStringList undecodable_names;  // escaped paths the run left alone
    Json timestamp_items = Json::array();
    Json disk_space_before;  // null unless a record
    Json disk_space_after;
    Json operation_spec;
};

SortDoneView read_sort_done_result(const Json &result, const QString &root_fallback);

struct SortDoneTexts {
    QString dashboard_line;
    QString box_title;   // manual runs
    QString box_text;
    QString recurring_log;  // scheduled runs
    QString recurring_color;
    QStringList safety_lines;  // in "#8A6A50"
    QStringList left_alone_lines;  // in "#8A6A50"; none when no name was left out
};

SortDoneTexts build_sort_done_texts(const SortDoneView &view);

}  // namespace tidyfold
