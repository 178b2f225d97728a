// The loading window: shows a message with a turning arc over the main window
// until it is terminated, the user closes it, or the program that started it ends.
//
//   loading_window_helper --message TEXT --parent-pid PID --owner-hwnd ID
//                         --owner-x X --owner-y Y --owner-w W --owner-h H
#include <QApplication>
#include <QCommandLineParser>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// A fixed-size widget whose own timer advances the arc, so it turns for as long as the event loop
// runs and needs no calls from outside.
class Arc : public QWidget {
public:
    explicit Arc(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(44, 44);
        auto *timer = new QTimer(this);
        timer->setInterval(70);
        connect(timer, &QTimer::timeout, this, [this] {
            // The angle wraps at 360, so it stays within 0..359: 15 ticks of 70 ms make one turn
            // in about a second.
            m_angle = (m_angle + 24) % 360;
            update();
        });
        timer->start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The pen is 4 wide and centred on the outline, so it reaches 2 beyond it. The inset of 6
        // keeps the stroke inside the widget and leaves a 32 by 32 circle.
        const QRectF area(6, 6, width() - 12, height() - 12);
        painter.setPen(QPen(QColor(QStringLiteral("#E5D7C6")), 4, Qt::SolidLine, Qt::RoundCap));
        painter.drawEllipse(area);
        painter.setPen(QPen(QColor(QStringLiteral("#8B5A2B")), 4, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The minus signs make
        // the arc turn and extend clockwise; 1792 / 16 is a sweep of 112 degrees.
        painter.drawArc(area, -m_angle * 16, -1792);
    }

private:
    int m_angle = 0;
};

bool process_alive(long long pid)
{
    // kill() treats zero and negative ids as process groups, so they must not reach it. A missing
    // or malformed --parent-pid reads as 0 and counts as alive, which leaves the end of the
    // program to the getppid() test in main.
    if (pid <= 0)
        return true;
    // Signal 0 delivers nothing and just checks that the process exists. EPERM means that it
    // exists but may not be signalled, so it is alive.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QStringList names = {QStringLiteral("message"), QStringLiteral("parent-pid"), QStringLiteral("owner-hwnd"),
                               QStringLiteral("owner-x"), QStringLiteral("owner-y"),    QStringLiteral("owner-w"),
                               QStringLiteral("owner-h")};
    for (const QString &name : names)
        parser.addOption(QCommandLineOption(name, name, QStringLiteral("value")));
    parser.parse(app.arguments());  // unknown arguments are ignored

    QString message = parser.value(QStringLiteral("message")).trimmed();
    if (message.isEmpty())
        message = QStringLiteral("Loading...");
    const long long parent_pid = parser.value(QStringLiteral("parent-pid")).toLongLong();
    const qulonglong owner_id = parser.value(QStringLiteral("owner-hwnd")).toULongLong();
    const QRect owner(parser.value(QStringLiteral("owner-x")).toInt(), parser.value(QStringLiteral("owner-y")).toInt(),
                      parser.value(QStringLiteral("owner-w")).toInt(), parser.value(QStringLiteral("owner-h")).toInt());

    QWidget window;
    window.setWindowTitle(QStringLiteral("Tidyfold"));
    window.setObjectName(QStringLiteral("loadingWindow"));
    window.setStyleSheet(QStringLiteral("#loadingWindow { background: #F9F5EB; }"
                                        "QLabel { color: #4E342E; font-family: \"Trebuchet MS\"; font-size: 11pt;"
                                        " font-weight: bold; }"));
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(12);
    layout->addWidget(new Arc(&window), 0, Qt::AlignHCenter);
    auto *label = new QLabel(&window);
    // Plain text shows a message such as "<b>" literally instead of reading it as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(message);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setMaximumWidth(380);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    window.adjustSize();
    // The size must be final before the move below, which centres the window by its width and
    // height.
    window.setFixedSize(window.sizeHint().expandedTo(QSize(320, 140)));

    const QRect area = owner.isValid() && owner.width() > 0 && owner.height() > 0
                           ? owner
                           : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                               : QRect());
    // An owner at 100,100 of 800 by 600 has its centre at 499,399, so a 320 by 140 window moves to
    // 339,329.
    if (area.isValid())
        window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));

    if (owner_id != 0 && QGuiApplication::platformName() == QLatin1String("xcb")) {
        // Asking for the id creates the native window; before that, windowHandle() would be null.
        window.winId();
        if (QWindow *own = window.windowHandle())
            own->setTransientParent(QWindow::fromWinId(WId(owner_id)));
    }
    window.show();

    // End with the program that started us, even when it could not stop us.
    const pid_t first_parent = ::getppid();
    QTimer watch;
    // A process whose parent ends gets a new parent, so a changed getppid() shows that the starter
    // is gone. The named pid is tested as well, which also covers a starter that ended before
    // first_parent was read.
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        if (::getppid() != first_parent || !process_alive(parent_pid))
            app.quit();
    });
    watch.start(500);
    return app.exec();
}
