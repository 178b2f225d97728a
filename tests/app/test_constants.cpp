#include "app/constants.h"
#include "support/test_main.h"

#include <QTest>

class ConstantsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void app_name() { QCOMPARE(tidyfold::APP_NAME, QStringLiteral("Tidyfold")); }
};

TIDYFOLD_TEST_CLASS(ConstantsTest);
#include "test_constants.moc"
