#pragma once
// Reads thumbnails on a small pool of threads so the GUI thread never waits
// for a decode. Requests are served newest-first-in-priority order; requests
// that are no longer wanted (the user scrolled on, the list was refilled) are
// dropped before they are read. Results arrive through thumbnail_ready, emitted
// on the thread the loader lives in (its event loop delivers them), never on a
// pool thread. Uses no widgets.
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <deque>
#include <functional>
#include <memory>

namespace tidyfold {

class ThumbnailCache;

struct ThumbnailRequest {
    qint64 generation = 0;
    int row = 0;
    QString path;
    int width = 0;
    int height = 0;
};

class ThumbnailLoader : public QObject {
    Q_OBJECT
public:
    explicit ThumbnailLoader(std::shared_ptr<ThumbnailCache> cache, int threads = 0, QObject *parent = nullptr);
    // Drops what is pending and waits for the reads under way (each one image).
    ~ThumbnailLoader() override;

    // Starts a new generation: everything pending is dropped, and results of
    // older generations are to be ignored by the receiver. Returns it.
    qint64 reset();
    qint64 generation() const;

    // Queues requests ahead of those already pending, the first one first.
    void request(const QList<ThumbnailRequest> &requests);
    // Drops pending requests whose row `keep` rejects; returns their rows.
    QList<int> prune(const std::function<bool(int row)> &keep);
    int pending() const;

    const std::shared_ptr<ThumbnailCache> &cache() const { return m_cache; }
    // Waits until every started read has finished (for tests and benchmarks);
    // their results are emitted once the loader's thread handles its events.
    void wait_idle();

Q_SIGNALS:
    void thumbnail_ready(qint64 generation, int row, const QString &path, const QImage &image);

private:
    void run_one();

    std::shared_ptr<ThumbnailCache> m_cache;
    QThreadPool m_pool;
    mutable QMutex m_mutex;
    std::deque<ThumbnailRequest> m_queue;
    qint64 m_generation = 0;
};

}  // namespace tidyfold
