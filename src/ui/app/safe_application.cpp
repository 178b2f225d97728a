/*
 * Catches exceptions at the point where Qt delivers events. notify() runs the base delivery inside
 * the guard, and the guard passes a failure to report(), which writes it and may show a box.
 */
#include "ui/app/safe_application.h"

#include <QMessageBox>
#include <cstdio>

namespace tidyfold {

EventFailureGuard::EventFailureGuard(Presenter presenter) : m_presenter(std::move(presenter))
{
    if (!m_presenter)
        m_presenter = [](const QString &title, const QString &text) { QMessageBox::critical(nullptr, title, text); };
}

void EventFailureGuard::report(const QString &error_text)
{
    const QByteArray line = (QStringLiteral("[ERROR] Unexpected Qt event error: ") + error_text + QLatin1Char('\n')).toUtf8();
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
    if (m_box_open)
        return;
    const QString text = error_text.isEmpty() ? QStringLiteral("Unexpected application error.") : error_text;
    m_box_open = true;
    // A presenter that throws is ignored here, so the flag below is still cleared; left set, it
    // would suppress every later box.
    try {
        m_presenter(QStringLiteral("Tidyfold Error"), text);
    } catch (...) {
    }
    m_box_open = false;
}

SafeApplication::SafeApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool SafeApplication::notify(QObject *receiver, QEvent *event)
{
    return m_guard.run([&] { return QApplication::notify(receiver, event); });
}

}  // namespace tidyfold
