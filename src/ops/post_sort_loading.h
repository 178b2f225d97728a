#pragma once
// The post-sort loading presentation: the loading window (a helper program) or
// the in-window overlay, held open by a set of reason keys.
#include <QObject>
#include <QSet>
#include <QString>

namespace tidyfold {

class PostSortLoading : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool has_open_reasons() const { return !m_reasons.isEmpty(); }
    void _force_stop_post_sort_loading_ui();

private:
    QSet<QString> m_reasons;
};

}  // namespace tidyfold
