#pragma once
// Watching what passes charge against their memory budgets, and the photos
// that make a budget bind: small files whose headers declare huge
// progressive pictures, whose decoders keep every coefficient.
#include "engine/memory_budget.h"
#include "support/media_fixtures.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <algorithm>
#include <mutex>
#include <QTest>
#include <vector>

namespace tidyfold::testing {

// Records every charge made against a budget while alive.
class BudgetRecorder {
public:
    BudgetRecorder()
    {
        set_budget_observer([this](const BudgetCharge &charge) {
            const std::lock_guard lock(m_mutex);
            m_charges.push_back(charge);
        });
    }
    ~BudgetRecorder() { set_budget_observer({}); }
    BudgetRecorder(const BudgetRecorder &) = delete;
    BudgetRecorder &operator=(const BudgetRecorder &) = delete;

    // Empty when every charge of something (a pass that charges nothing is
    // not budgeted) was made against a budget (`budget` when given) and
    // stayed within it unless it was all that was held, and the largest
    // single charge was at least `largest_at_least`; else what went wrong.
    QString fault(qint64 largest_at_least, qint64 budget = 0) const
    {
        const std::lock_guard lock(m_mutex);
        qint64 largest = 0;
        for (const BudgetCharge &c : m_charges) {
            if (c.held <= 0)
                continue;
            if (c.budget <= 0)
                return QStringLiteral("%1 bytes charged without a budget").arg(c.held);
            if (budget > 0 && c.budget != budget)
                return QStringLiteral("charged against a budget of %1, not %2").arg(c.budget).arg(budget);
            if (c.held > c.budget && c.held > c.bytes)
                return QStringLiteral("%1 bytes held by %2 against a budget of %3")
                    .arg(c.held)
                    .arg(c.holders)
                    .arg(c.budget);
            largest = std::max(largest, c.bytes);
        }
        if (largest < largest_at_least)
            return QStringLiteral("the largest charge was %1 bytes, not at least %2").arg(largest).arg(largest_at_least);
        return {};
    }

private:
    mutable std::mutex m_mutex;
    std::vector<BudgetCharge> m_charges;
};

// What hides a declared size from a quick reading of the header.
enum class HeaderDisguise {
    None,
    EmptySegments,  // 4,100 empty comment segments before the frame header
    StrayByte,      // a byte that is no marker before the quantization tables
};

// `count` files in `folder` of a few hundred bytes each, progressive JPEGs
// (4:2:0) whose headers declare width x height, disguised as asked, modified
// on different days so that no two are taken for shots of one moment. Their
// paths.
inline QStringList write_declared_progressive_jpegs(const QString &folder, int count, quint32 width, quint32 height,
                                                    HeaderDisguise disguise = HeaderDisguise::None)
{
    QStringList paths;
    QByteArray bytes = image_declaring_size("jpeg", width, height);
    if (disguise == HeaderDisguise::EmptySegments)
        bytes = jpeg_with_empty_segments(bytes, 4100);
    else if (disguise == HeaderDisguise::StrayByte)
        bytes = jpeg_with_stray_byte_before_dqt(bytes);
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/declared_%1.jpg").arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
            return {};
        file.setFileTime(QDateTime(QDate(2020, 1, 1 + 3 * i), QTime(12, 0), QTimeZone::utc()),
                         QFileDevice::FileModificationTime);
        file.close();
        paths << path;
    }
    return paths;
}

}  // namespace tidyfold::testing

Q_DECLARE_METATYPE(tidyfold::testing::HeaderDisguise)

namespace tidyfold::testing {

// A test's rows over every disguise, in the column "disguise".
inline void add_header_disguise_rows()
{
    QTest::addColumn<HeaderDisguise>("disguise");
    QTest::newRow("plain") << HeaderDisguise::None;
    QTest::newRow("4,100 empty segments") << HeaderDisguise::EmptySegments;
    QTest::newRow("a stray byte") << HeaderDisguise::StrayByte;
}

}  // namespace tidyfold::testing
