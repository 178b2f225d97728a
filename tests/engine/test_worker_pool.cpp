/*
 * Runs the bounded pool with small sleeping jobs and checks what a caller can rely on: results
 * handed over in input order, a limited number of threads and bytes held at once, and an early end
 * on a cancel or an exception. The work functions run on several threads and count through
 * atomics, while the test thread reads the totals after the run has ended. The budget is checked
 * in two ways, by the test's own tally and by an observer that records the charges. The observer
 * also covers a MemoryBudget shared by plain threads without the pool.
 */
#include "engine/worker_pool.h"
#include "support/test_main.h"

#include <QTest>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>
#include <stdexcept>

using namespace tidyfold;

class WorkerPoolTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void results_arrive_in_input_order_within_the_budget_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<qint64>("budget");
        // A budget of 0 stands for no limit, so the test checks the held bytes only for the rows
        // above 0.
        QTest::newRow("one thread") << 1 << qint64(0);
        QTest::newRow("no budget") << 6 << qint64(0);
        QTest::newRow("room for three") << 6 << qint64(30);
        QTest::newRow("room for one") << 6 << qint64(10);
        // An item costs 10, more than the whole budget of 5. It must still run, but alone, so the
        // allowed peak is the larger of the two numbers, 10.
        QTest::newRow("budget below one item") << 4 << qint64(5);
    }
    void results_arrive_in_input_order_within_the_budget()
    {
        QFETCH(int, threads);
        QFETCH(qint64, budget);
        const std::size_t count = 60;
        // Raised when work on an item starts and lowered only at its delivery, so finished results
        // that wait for their turn still count as held.
        std::atomic<qint64> held{0};
        std::atomic<qint64> most_held{0};
        std::atomic<int> working{0};
        std::atomic<int> most_working{0};
        std::vector<std::size_t> delivered;
        WorkerPoolOptions options;
        options.threads = threads;
        options.memory_budget = budget;
        const bool done = run_bounded_pool<std::size_t>(
            count,
            [&](std::size_t i) {
                const qint64 now = held += 10;
                qint64 seen = most_held;
                // Raises the maximum without a lock. A failed exchange reloads seen, so the loop
                // ends as soon as another thread has stored a value at least as high.
                while (now > seen && !most_held.compare_exchange_weak(seen, now)) {
                }
                // Later items finish first now and then, so the pool has to reorder.
                const int busy = ++working;
                int top = most_working;
                while (busy > top && !most_working.compare_exchange_weak(top, busy)) {
                }
                // Item 0 sleeps 60 % 7 * 200 = 800 microseconds and item 4 sleeps 56 % 7 * 200 =
                // 0, so item 4 can be done well before item 0.
                QThread::usleep((count - i) % 7 * 200);
                --working;
                return i * i;
            },
            [&](std::size_t i, std::size_t &&square) {
                QCOMPARE(square, i * i);
                // A plain vector filled without a lock, which relies on the pool making its
                // deliveries one at a time.
                delivered.push_back(i);
                held -= 10;
            },
            [](std::size_t) { return qint64(10); }, options);
        QVERIFY(done);
        QCOMPARE(delivered.size(), count);
        for (std::size_t i = 0; i < count; ++i)
            QCOMPARE(delivered[i], i);
        if (budget > 0)
            QVERIFY2(most_held <= std::max<qint64>(budget, 10), qPrintable(QString::number(most_held)));
        QVERIFY(most_working <= threads);
    }

    // Items of mixed costs, some dearer than the whole budget: every charge
    // the observer sees stays within the budget unless it is the only one
    // held, each cost is asked once, and every item is worked on. The same
    // holds for a budget shared by threads of their own.
    void charges_stay_within_the_budget_data()
    {
        QTest::addColumn<bool>("pool");
        QTest::newRow("bounded pool") << true;
        QTest::newRow("shared budget") << false;
    }
    void charges_stay_within_the_budget()
    {
        QFETCH(bool, pool);
        constexpr qint64 budget = 100;
        // 150 and 250 exceed the budget of 100 and may only be held alone. The 0 checks that an
        // item without cost is still charged once.
        const std::vector<qint64> costs{60, 30, 150, 10, 10, 10, 90, 0, 250, 40, 40, 40, 5};
        // Charges can be reported from several threads at once, so the observer locks before it
        // appends.
        std::mutex mutex;
        std::vector<BudgetCharge> charges;
        set_budget_observer([&](const BudgetCharge &charge) {
            const std::lock_guard lock(mutex);
            charges.push_back(charge);
        });
        std::vector<std::atomic<int>> asked(costs.size());
        std::atomic<std::size_t> worked{0};
        if (pool) {
            WorkerPoolOptions options;
            options.threads = 4;
            options.memory_budget = budget;
            QVERIFY(run_bounded_pool<int>(
                costs.size(),
                [&](std::size_t) {
                    ++worked;
                    QThread::usleep(300);
                    return 0;
                },
                [](std::size_t, int &&) {},
                [&](std::size_t i) {
                    ++asked[i];
                    return costs[i];
                },
                options));
            for (const std::atomic<int> &n : asked)
                QCOMPARE(n.load(), 1);
        } else {
            MemoryBudget shared(budget);
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([&] {
                    // The counter doubles as the next index to take, so no two threads get the
                    // same item. Each of the four threads adds one more when it finds the list
                    // used up, which leaves 17 for 13 items; hence the >= further down.
                    for (std::size_t i = worked++; i < costs.size(); i = worked++) {
                        // The lease holds its bytes to the end of the loop pass, and the sleep
                        // makes leases of different threads overlap.
                        const BudgetLease lease(shared, costs[i]);
                        QThread::usleep(300);
                    }
                });
            for (std::thread &thread : threads)
                thread.join();
        }
        // The observer refers to the local mutex and vector, so it has to be taken off before they
        // go out of scope.
        set_budget_observer({});
        QVERIFY(worked >= costs.size());
        QCOMPARE(charges.size(), costs.size());
        for (const BudgetCharge &charge : charges) {
            QCOMPARE(charge.budget, budget);
            // Held bytes equal to the charge's own bytes mean that nothing else of any cost is
            // held: 150 passes as 150, but not as 160 beside a 10.
            QVERIFY2(charge.held <= budget || charge.held == charge.bytes,
                     qPrintable(QStringLiteral("%1 bytes held by %2").arg(charge.held).arg(charge.holders)));
        }
    }

    void a_cancel_stops_new_items()
    {
        CancelEvent cancel = make_cancel_event();
        std::atomic<int> started{0};
        std::vector<std::size_t> delivered;
        WorkerPoolOptions options;
        options.threads = 3;
        options.cancel = cancel;
        const bool done = run_bounded_pool<int>(
            1000,
            [&](std::size_t i) {
                ++started;
                if (i == 20)
                    cancel->set();
                QThread::usleep(100);
                return int(i);
            },
            [&](std::size_t i, int &&) { delivered.push_back(i); }, {}, options);
        QVERIFY(!done);
        // Items 0 to 20 may all have started, and the other threads may begin a few more before
        // they see the cancel; the bound leaves room for those.
        QVERIFY2(started < 30, qPrintable(QString::number(started)));
        QVERIFY(delivered.size() <= 21);
        // What was delivered before the cancel has to be an unbroken run from item 0, without
        // gaps.
        for (std::size_t i = 0; i < delivered.size(); ++i)
            QCOMPARE(delivered[i], i);

        // Already cancelled: nothing starts.
        started = 0;
        // The options still hold the event that was set above, so this run is cancelled from the
        // start.
        QVERIFY(!run_bounded_pool<int>(
            10, [&](std::size_t) { return ++started; }, [](std::size_t, int &&) {}, {}, options));
        QCOMPARE(started.load(), 0);
    }

    void a_failing_item_ends_the_run_with_its_error()
    {
        std::atomic<int> started{0};
        WorkerPoolOptions options;
        options.threads = 2;
        bool thrown = false;
        try {
            // Item 3 throws inside the work function, and the pool has to bring the exception back
            // to this call, where the catch below sees it.
            run_bounded_pool<int>(
                500,
                [&](std::size_t i) {
                    ++started;
                    if (i == 3)
                        throw std::runtime_error("unreadable file");
                    QThread::usleep(200);
                    return 0;
                },
                [](std::size_t, int &&) {}, {}, options);
        } catch (const std::runtime_error &e) {
            // Compares the text as well, so a different runtime_error would not pass for the one
            // thrown by the item.
            thrown = QByteArray(e.what()) == "unreadable file";
        }
        QVERIFY(thrown);
        QVERIFY(started < 20);
        // An empty run counts as completed and returns true, without a delivery.
        QVERIFY(run_bounded_pool<int>(0, [](std::size_t) { return 0; }, [](std::size_t, int &&) { QFAIL("no items"); }));
    }
};

TIDYFOLD_TEST_CLASS(WorkerPoolTest);
#include "test_worker_pool.moc"
