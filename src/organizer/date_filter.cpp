/*
 * Builds and describes date filters, tests files against them, and remembers file days so that
 * repeated tests need no new reads. A worker can call prefetch first to fill the memo on several
 * threads; operator() then answers from it and reads what is still unknown. The memo has no lock,
 * so calls on one object must not overlap.
 */
#include "organizer/date_filter.h"

#include "catalog/bounded_cache.h"
#include "engine/worker_pool.h"

namespace tidyfold {

DateFilterSpec DateFilterSpec::range(const QDate &a, const QDate &b)
{
    return b < a ? DateFilterSpec{QStringLiteral("range"), b, a} : DateFilterSpec{QStringLiteral("range"), a, b};
}

std::optional<QDate> _qdate_to_date(const QDate &qdate)
{
    if (!qdate.isValid())
        return std::nullopt;
    return qdate;
}

QString _date_filter_summary_from_spec(const DateFilterSpec &spec, const QString &prefix)
{
    const QString mode = spec.mode;
    if (mode == QLatin1String("single") && spec.start && spec.start->isValid())
        return prefix + spec.start->toString(Qt::ISODate);
    if (mode == QLatin1String("range") && spec.start && spec.end && spec.start->isValid() && spec.end->isValid())
        return prefix + spec.start->toString(Qt::ISODate) + QStringLiteral(" to ") + spec.end->toString(Qt::ISODate);
    return prefix + QStringLiteral("Any");
}

bool _path_matches_date_filter(const QString &path, const DateFilterSpec &spec, const FileDayLookup &day_of)
{
    if (spec.mode.toLower() == QLatin1String("any"))
        return true;
    const std::optional<QDate> day = day_of(path);
    // A file without a date fails every filter but "any".
    if (!day || !day->isValid())
        return false;
    // The ends decide here, not the mode: a "single" filter has equal ends and passes as a range
    // of one day.
    if (spec.start && spec.end)
        return *spec.start <= *day && *day <= *spec.end;
    if (spec.start)
        return *day == *spec.start;
    return true;
}

std::optional<QDate> FileDayMemo::operator()(const QString &path)
{
    const QString key = _path_signature_key(path);
    // A path with an empty key cannot be remembered, so its day is read on each call.
    if (!key.isEmpty()) {
        const auto it = m_days.constFind(key);
        if (it != m_days.constEnd())
            return *it;
    }
    ++m_reads;
    std::optional<QDate> day = m_read_day(path);
    // A missing day is stored too, so a file without a date is not read again.
    if (!key.isEmpty())
        m_days.insert(key, day);
    return day;
}

void FileDayMemo::prefetch(const QStringList &paths, const CancelEvent &cancel_event)
{
    QStringList todo;
    QStringList keys;
    for (const QString &path : paths) {
        const QString key = _path_signature_key(path);
        if (key.isEmpty() || m_days.contains(key))
            continue;
        todo.push_back(path);
        keys.push_back(key);
    }
    // One path gains nothing from a pool; operator() reads it when it is asked for.
    if (todo.size() < 2)
        return;
    WorkerPoolOptions options;
    options.cancel = cancel_event;
    run_bounded_pool<std::optional<QDate>>(
        std::size_t(todo.size()), [&](std::size_t i) { return m_read_day(todo.at(qsizetype(i))); },
        [&](std::size_t i, std::optional<QDate> &&day) {
            ++m_reads;
            m_days.insert(keys.at(qsizetype(i)), day);
        },
        {}, options);
}

}  // namespace tidyfold
