#pragma once
// The signal hub for results and progress that cross from worker threads to the
// GUI thread. It declares only signals: the operations object connects the log,
// status and stop-button signals, and each feature connects the done signals it
// handles, all with the automatic connection type, so worker emissions are
// queued.
//
// The result signals carry one QVariant: the emitting operation's result value,
// a typed record of the feature that produces it, registered with
// Q_DECLARE_METATYPE and wrapped with QVariant::fromValue.
#include <QObject>
#include <QString>
#include <QVariant>

namespace tidyfold {

class UISignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void log(const QString &text, const QString &color);
    void status(const QString &text, int percent);
    void dup_done(const QVariant &result);
    void dup_delete_done(const QVariant &result);
    void similar_done(const QVariant &result);
    void similar_delete_done(const QVariant &result);
    void people_done(const QVariant &result);
    void screenshot_done(const QVariant &result);
    void large_done(const QVariant &result);
    void quality_done(const QVariant &result);
    void junk_done(const QVariant &result);
    void index_done(const QVariant &result);
    void sort_done(const QVariant &result);
    void disk_space_done(const QVariant &result);
    void organizer_done(const QVariant &result);
    void stop_btn(const QString &tab_key, bool enabled);
    void update_check_done(const QVariant &result);
    void update_download_done(const QVariant &result);
};

}  // namespace tidyfold
