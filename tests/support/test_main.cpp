/*
 * Keeps one process-wide list of named test factories, filled by static registrar objects before
 * main() starts, then builds, runs and destroys the chosen classes one after another under a
 * single QApplication.
 */
#include "support/test_main.h"

#include <QApplication>
#include <QStringList>
#include <QTest>
#include <cstdio>

namespace tidyfold::testing {

std::vector<std::pair<const char *, TestFactory>> &registered_tests()
{
    // Built on first use, so registrars in other source files can append during static
    // initialization, whatever the order of those files.
    static std::vector<std::pair<const char *, TestFactory>> tests;
    return tests;
}

}  // namespace tidyfold::testing

// Runs every registered test class. "-class Name" limits the run to one class;
// every other argument goes to QTest as usual.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    QString only;
    int at = args.indexOf(QStringLiteral("-class"));
    if (at >= 0 && at + 1 < args.size()) {
        only = args.at(at + 1);
        args.remove(at, 2);
    }
    auto &tests = tidyfold::testing::registered_tests();
    if (tests.empty()) {
        std::fprintf(stderr, "no test classes registered\n");
        return 1;
    }
    int failures = 0;
    int ran = 0;
    for (auto &[name, factory] : tests) {
        if (!only.isEmpty() && only != QLatin1String(name))
            continue;
        std::unique_ptr<QObject> test = factory();
        failures += QTest::qExec(test.get(), args);
        ++ran;
    }
    if (ran == 0) {
        std::fprintf(stderr, "no test class matched\n");
        return 1;
    }
    // Exit codes keep 8 bits on Unix, so a raw count of 256 would read as success.
    return failures == 0 ? 0 : 1;
}
