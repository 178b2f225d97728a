/*
 * Checks that a finished index run reaches the user as a result line and a coloured log entry, by
 * emitting the completion signal directly in place of a real indexing run.
 */
#include "ops/ui_signals.h"
#include "support/test_main.h"
#include "ui/catalog/library_index_controller.h"

#include <QSignalSpy>
#include <QTest>

using namespace tidyfold;

class LibraryIndexControllerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void done_handler_reports_the_count()
    {
        UISignals signals;
        QSignalSpy log(&signals, &UISignals::log);
        QString result_line;
        WindowContext context;
        context.signals = &signals;
        LibraryIndexController controller(context, std::make_shared<ScanCatalog>(),
                                          [&result_line](const QString &text) { result_line = text; });
        // No event loop runs between this emit and the checks, so the controller's handler has to
        // finish before the emit returns.
        Q_EMIT signals.index_done(QVariant::fromValue(LibraryIndexRecords(3)));
        QCOMPARE(result_line, QStringLiteral("Results: indexed 3 image(s)"));
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.at(0).at(0).toString(), QStringLiteral("Indexed 3 photos for timeline metadata."));
        QCOMPARE(log.at(0).at(1).toString(), QStringLiteral("#2E7D32"));
    }
};

TIDYFOLD_TEST_CLASS(LibraryIndexControllerTest);
#include "test_library_index_controller.moc"
