#pragma once
// The application object: an event handler that fails does not end the program.
// The failure is written to the error stream and shown in one critical box; while
// that box is open, further failures (a handler that fails on every timer tick or
// paint, delivered again by the box's own event loop) are only written, so boxes
// never nest.
#include <QApplication>
#include <QString>
#include <exception>
#include <functional>

namespace tidyfold {

class EventFailureGuard {
public:
    using Presenter = std::function<void(const QString &title, const QString &text)>;

    // `presenter` shows the box and may run an event loop; null means
    // QMessageBox::critical, as the program shows it.
    explicit EventFailureGuard(Presenter presenter = {});

    // Runs `deliver` and returns its result, or true after it failed.
    template <class Deliver>
    bool run(Deliver &&deliver)
    {
        try {
            return deliver();
        } catch (const std::exception &e) {
            report(QString::fromUtf8(e.what()));
        } catch (...) {
            report(QString());
        }
        return true;
    }

    // "[ERROR] Unexpected Qt event error: <text>" on the error stream; then the box
    // ("Unexpected application error." for an empty text) unless one is open.
    void report(const QString &error_text);

    bool box_open() const { return m_box_open; }

private:
    Presenter m_presenter;
    bool m_box_open = false;
};

class SafeApplication : public QApplication {
public:
    SafeApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
    EventFailureGuard &failure_guard() { return m_guard; }

private:
    EventFailureGuard m_guard;
};

}  // namespace tidyfold
