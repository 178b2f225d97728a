// tidyfold-bench recurring-next FILE --now ISO [--count N]: the next N due times
// of a stored schedule record after `now`, one a line as yyyy-MM-ddTHH:mm:ss.
// FILE holds the record as stored (or a whole settings file, whose
// "recurring_sort_operation" is taken). A record without a readable next_run
// starts at its first occurrence after now, one with a next_run there; each
// further time is the step to the next occurrence. Where the end date stops the
// list, a last line "ended: REASON".
#include "bench_registry.h"
#include "recurring/recurring_record.h"
#include "recurring/recurring_time.h"

#include <QFile>
#include <cstdio>

namespace {

using namespace tidyfold;

int bench_recurring_next(const QStringList &args)
{
    const int now_at = args.indexOf(QStringLiteral("--now"));
    const int count_at = args.indexOf(QStringLiteral("--count"));
    if (args.isEmpty() || args.first().startsWith(QLatin1String("--")) || now_at < 0) {
        std::fprintf(stderr, "usage: recurring-next FILE --now ISO [--count N]\n");
        return 2;
    }
    const std::optional<LocalDateTime> now = _parse_local_datetime(RecurringJson(args.value(now_at + 1).toStdString()));
    if (!now) {
        std::fprintf(stderr, "recurring-next: --now is not a date-time: %s\n", qPrintable(args.value(now_at + 1)));
        return 2;
    }
    bool count_ok = true;
    const int count = count_at < 0 ? 10 : args.value(count_at + 1).toInt(&count_ok);
    if (!count_ok || count < 1) {
        std::fprintf(stderr, "recurring-next: --count must be a positive number\n");
        return 2;
    }
    QFile file(args.first());
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "recurring-next: cannot read %s\n", qPrintable(args.first()));
        return 2;
    }
    RecurringJson record = RecurringJson::parse(file.readAll().toStdString(), nullptr, false);
    if (record.is_object() && record.contains(RECURRING_OPERATION_KEY) && record[RECURRING_OPERATION_KEY].is_object())
        record = record[RECURRING_OPERATION_KEY];
    if (!record.is_object()) {
        std::fprintf(stderr, "recurring-next: %s holds no schedule record\n", qPrintable(args.first()));
        return 2;
    }

    try {
        const std::optional<LocalDateTime> stored = _parse_local_datetime(recurring_field(record, "next_run"));
        LocalDateTime occurrence = stored ? *stored : _initial_recurring_occurrence(record, *now);
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                occurrence = _advance_recurring_occurrence(record, occurrence);
            if (!_recurring_occurrence_is_allowed(record, occurrence)) {
                const QDate end = recurring_end_date(record);
                if (end.isValid())
                    std::printf("ended: next occurrence %s falls after the end date %s\n",
                                qPrintable(local_datetime_text(occurrence)),
                                qPrintable(end.toString(QStringLiteral("yyyy-MM-dd"))));
                else
                    std::printf("ended: the end date is invalid\n");
                break;
            }
            std::printf("%s\n", qPrintable(local_datetime_text(occurrence)));
        }
    } catch (const RecurringValueError &error) {
        std::fprintf(stderr, "recurring-next: %s\n", error.what());
        return 1;
    }
    return 0;
}

}  // namespace

TIDYFOLD_BENCH("recurring-next", "FILE --now ISO [--count N]", bench_recurring_next);
