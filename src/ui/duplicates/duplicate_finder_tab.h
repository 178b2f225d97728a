#pragma once
// The Duplicate Finder: its tab (scan and send buttons, summary line, group
// tree, file list and carousel), the scan and cleanup runs it starts, their
// done handlers, and the result state they show, kept in step with the disk.
// Everything here runs on the GUI thread; the runs' work is in dupsim/.
#include "app/tab_keys.h"
#include "dupsim/content_digest.h"
#include "ui/common/feature.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;
class QTreeWidget;

namespace tidyfold {

class DuplicateFinder : public QObject, public Feature {
    Q_OBJECT
public:
    explicit DuplicateFinder(FeatureContext context, QObject *parent = nullptr);

Q_SIGNALS:
    // The groups on show were filled (a scan ended, files went, or a refresh
    // found files gone): the first 300 of their paths, for the dashboard's
    // preview strip.
    void resultsListed(const QStringList &preview_paths);

public:

    // ---- Feature ----
    QString tab_key() const override { return DUPLICATES_TAB_KEY; }
    QString tab_title() const override { return QStringLiteral("Duplicate Finder"); }
    void build_tab(QWidget *page) override { _build_duplicates_tab(page); }
    void connect_signals() override;
    void reset_tab_results() override;
    void reset_all(bool preserve_people_references) override;
    void tab_shown() override { _refresh_duplicate_results_from_disk(); }
    bool refresh_after_delete(const QStringList &deleted, const QString &current_path) override;
    void sync_enabled_states() override { _sync_duplicate_action_buttons(); }

    // ---- tab ----
    void _build_duplicates_tab(QWidget *page);
    void _sync_duplicate_action_buttons();

    // ---- scan and results ----
    void scan_duplicates();
    void _on_duplicates_done(const QVariant &result);
    std::int64_t _duplicate_group_wasted(const QStringList &group) const;
    int _render_duplicate_results(std::optional<int> preferred_group_idx = std::nullopt,
                                  const QString &current_path = QString());
    bool _refresh_duplicate_results_from_disk();

    // ---- cleanup ----
    void delete_duplicate_copies();
    void _on_duplicate_cleanup_done(const QVariant &result);

    // ---- selection and carousel ----
    void on_select_duplicate_group();
    void on_select_duplicate_file(int row);
    void dup_prev_image();
    void dup_next_image();
    void _render_dup_carousel();

    // ---- result state ----
    QList<QStringList> duplicate_groups;
    // The digest the scan took of every grouped path (what a deletion checks
    // the kept copy and each copy against).
    QHash<QString, QString> duplicate_digests;
    qint64 duplicate_wasted = 0;
    QStringList dup_carousel_paths;
    int dup_carousel_index = 0;
    bool _rendering_duplicate_results = false;

    // ---- widgets ----
    QWidget *tab_duplicates = nullptr;
    QPushButton *dup_recycle_btn = nullptr;
    QLabel *dup_stats = nullptr;
    QTreeWidget *dup_tree = nullptr;
    QListWidget *dup_files = nullptr;
    QLabel *dup_preview = nullptr;
    QPushButton *dup_prev_btn = nullptr;
    QPushButton *dup_next_btn = nullptr;
    QLabel *dup_counter = nullptr;

    // The digests the scan and the cleanup share with the rest of the program.
    const std::shared_ptr<ContentDigestCache> &digests() const { return m_digests; }

private:
    void log(const QString &text, const QString &color);
    void clear_carousel();

    FeatureContext m_ctx;
    std::shared_ptr<ContentDigestCache> m_digests;
};

// The summary line about files a scan could not read: the count and the
// first names; empty when there were none.
QString _duplicate_unreadable_line(const QStringList &unreadable);

}  // namespace tidyfold
