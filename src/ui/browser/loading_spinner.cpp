/*
 * Draws a turning arc over a full ring and stacks it above a message label in a panel. A timer
 * advances the angle and asks for a repaint, and painting reads that angle. The panel passes start
 * and stop on to its arc, and stopping freezes the arc in place without hiding it.
 */
#include "ui/browser/loading_spinner.h"

#include "app/constants.h"

#include <QColor>
#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QTimer>
#include <QVBoxLayout>

namespace tidyfold {

namespace {
const QColor SPINNER_TRACK_COLOR(QStringLiteral("#E5D7C6"));
}  // namespace

LoadingSpinner::LoadingSpinner(QWidget *parent)
    : QWidget(parent)
{
    _timer = new QTimer(this);
    _timer->setInterval(70);
    connect(_timer, &QTimer::timeout, this, &LoadingSpinner::_advance);
    setFixedSize(44, 44);
}

bool LoadingSpinner::is_running() const { return _timer->isActive(); }

void LoadingSpinner::start()
{
    // Starting an active QTimer again would restart its interval, so repeated calls leave it
    // running.
    if (!_timer->isActive())
        _timer->start();
    show();
    update();
}

void LoadingSpinner::stop()
{
    _timer->stop();
    update();
}

void LoadingSpinner::_advance()
{
    // Steps of 24 degrees close the circle after 15 ticks, about one turn every 1050 ms at 70 ms
    // each.
    _angle = (_angle + 24) % 360;
    update();
}

void LoadingSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The inset leaves a 32 by 32 square in the 44 pixel widget, with room for the half of the 4
    // pixel stroke that falls outside it.
    const QRectF rect(6, 6, width() - 12, height() - 12);
    painter.setPen(QPen(SPINNER_TRACK_COLOR, 4, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(rect);
    painter.setPen(QPen(QColor(ACCENT_COLOR), 4, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, with negative values clockwise: -1792 spans 112
    // degrees.
    painter.drawArc(rect, -_angle * 16, -1792);
    painter.end();
}

LoadingBlock::LoadingBlock(const QString &default_message, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("loadingBlock"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    layout->addStretch(1);
    spinner = new LoadingSpinner(this);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    label = new QLabel(default_message, this);
    label->setObjectName(QStringLiteral("loadingBlockLabel"));
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

void LoadingBlock::start(const QString &message)
{
    if (!message.isEmpty())
        label->setText(message);
    spinner->start();
}

void LoadingBlock::stop() { spinner->stop(); }

}  // namespace tidyfold
