#include "ui/browser/thumbnail_loader.h"

#include "ui/browser/media_preview.h"
#include "ui/browser/thumbnail_cache.h"

#include <QThread>
#include <algorithm>

namespace tidyfold {

ThumbnailLoader::ThumbnailLoader(std::shared_ptr<ThumbnailCache> cache, int threads, QObject *parent)
    : QObject(parent), m_cache(std::move(cache))
{
    if (threads <= 0)
        threads = std::clamp(QThread::idealThreadCount() / 2, 1, 4);
    m_pool.setMaxThreadCount(threads);
    m_pool.setExpiryTimeout(5000);
}

ThumbnailLoader::~ThumbnailLoader()
{
    {
        QMutexLocker lock(&m_mutex);
        m_queue.clear();
        ++m_generation;
    }
    m_pool.clear();
    m_pool.waitForDone();
}

qint64 ThumbnailLoader::reset()
{
    QMutexLocker lock(&m_mutex);
    m_queue.clear();
    return ++m_generation;
}

qint64 ThumbnailLoader::generation() const
{
    QMutexLocker lock(&m_mutex);
    return m_generation;
}

void ThumbnailLoader::request(const QList<ThumbnailRequest> &requests)
{
    if (requests.isEmpty())
        return;
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            m_queue.push_front(*it);
    }
    // One task per request; a task takes whatever request is first at the
    // time it runs, and finds nothing when its request was dropped meanwhile.
    for (qsizetype i = 0; i < requests.size(); ++i)
        m_pool.start([this] { run_one(); });
}

QList<int> ThumbnailLoader::prune(const std::function<bool(int row)> &keep)
{
    QList<int> dropped;
    QMutexLocker lock(&m_mutex);
    std::deque<ThumbnailRequest> kept;
    for (ThumbnailRequest &r : m_queue) {
        if (keep(r.row))
            kept.push_back(std::move(r));
        else
            dropped << r.row;
    }
    m_queue.swap(kept);
    return dropped;
}

int ThumbnailLoader::pending() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_queue.size());
}

void ThumbnailLoader::wait_idle() { m_pool.waitForDone(); }

void ThumbnailLoader::run_one()
{
    ThumbnailRequest r;
    {
        QMutexLocker lock(&m_mutex);
        if (m_queue.empty())
            return;
        r = std::move(m_queue.front());
        m_queue.pop_front();
        if (r.generation != m_generation)
            return;
    }
    const QImage image = _read_image_preview(r.path, r.width, r.height, m_cache.get());
    // The result is handed to the loader's own thread and emitted there, one at
    // a time: a receiver connected directly is never called on several pool
    // threads at once. The posted call goes with the loader if it is destroyed.
    QMetaObject::invokeMethod(
        this, [this, r = std::move(r), image] { Q_EMIT thumbnail_ready(r.generation, r.row, r.path, image); },
        Qt::QueuedConnection);
}

}  // namespace tidyfold
