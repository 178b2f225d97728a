#pragma once
// Two small "work under way" widgets: a turning arc, and a panel that stacks
// one above a centred message. The application theme styles the panel through
// the object names "loadingBlock" and "loadingBlockLabel".
#include <QString>
#include <QWidget>

class QLabel;
class QTimer;

namespace tidyfold {

class LoadingSpinner : public QWidget {
    Q_OBJECT
public:
    explicit LoadingSpinner(QWidget *parent = nullptr);

    void start();
    void stop();
    void _advance();

    int angle() const { return _angle; }
    bool is_running() const;
    QTimer *timer() const { return _timer; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _angle = 0;
    QTimer *_timer = nullptr;
};

class LoadingBlock : public QWidget {
    Q_OBJECT
public:
    explicit LoadingBlock(const QString &default_message = QStringLiteral("Loading..."), QWidget *parent = nullptr);

    // A non-empty message replaces the text; otherwise the text stays.
    void start(const QString &message = QString());
    void stop();

    LoadingSpinner *spinner = nullptr;
    QLabel *label = nullptr;
};

}  // namespace tidyfold
