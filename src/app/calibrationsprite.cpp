/*
 * Builds the floating calibration panel: the inner screen sits above a bar with the recorded-point
 * count and the Finish and Abandon buttons. Most screen calls are passed straight to the inner
 * InsideCalibrationSprite, whose open and close signals are re-emitted as the panel's own. The
 * panel holds keyboard focus, so Enter and Escape reach keyPressEvent and emit the same signals as
 * the buttons. Display brightness goes through a DisplayBrightness made on demand and released
 * with the panel.
 */
#include "app/calibrationsprite.h"

#include "app/displaybrightness.h"
#include "app/insidecalibrationsprite.h"
#include "ui/insidegrowable.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CalibrationSprite::CalibrationSprite(QWidget *parent)
    : GrowableWidget(QStringLiteral("Calibration Screen"), parent), m_inside(new InsideCalibrationSprite)
{
    setObjectName(QStringLiteral("CalibrationSprite"));
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The inner screen is created without a parent; the layout reparents it to the holder.
    column->addWidget(m_inside, 1);

    // Below the screen: where the calibration stands and the two ways out,
    // with their keys (Enter finishes, Escape abandons).
    auto *bar = new QWidget(holder);
    bar->setObjectName(QStringLiteral("CalibrationBar"));
    bar->setAttribute(Qt::WA_StyledBackground, true);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 4, 8, 4);
    m_status = new QLabel(bar);
    m_status->setObjectName(QStringLiteral("CalibrationStatus"));
    m_finish = new QPushButton(QStringLiteral("Finish (Enter)"), bar);
    m_finish->setObjectName(QStringLiteral("CalibrationFinish"));
    m_abandon = new QPushButton(QStringLiteral("Abandon (Esc)"), bar);
    m_abandon->setObjectName(QStringLiteral("CalibrationAbandon"));
    for (QPushButton *button : {m_finish, m_abandon}) {
        // The buttons never take focus, so Enter and Escape stay with the panel rather than
        // activating a button.
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::PointingHandCursor);
    }
    row->addWidget(m_status, 1);
    row->addWidget(m_finish);
    row->addWidget(m_abandon);
    column->addWidget(bar);
    setCentralWidget(holder);
    setFocusPolicy(Qt::StrongFocus);
    // Focus given to the screen passes to the panel, so its key handling applies.
    m_inside->setFocusProxy(this);
    connect(m_finish, &QPushButton::clicked, this, &CalibrationSprite::wannaFinish);
    connect(m_abandon, &QPushButton::clicked, this, &CalibrationSprite::wannaAbandon);
    // Before any setPointCount the bar reads "0 points recorded".
    showPointCount();
    connect(m_inside, &InsideCalibrationSprite::openCalibration, this, &CalibrationSprite::openCalibration);
    connect(m_inside, &InsideCalibrationSprite::closeCalibration, this, &CalibrationSprite::closeCalibration);
}

CalibrationSprite::~CalibrationSprite() = default;

void CalibrationSprite::setPointCount(int count)
{
    m_pointCount = count;
    showPointCount();
}

void CalibrationSprite::showPointCount()
{
    // 1 gives "1 point recorded", while 0 or 3 give "0 points recorded" or "3 points recorded".
    m_status->setText(m_pointCount == 1 ? QStringLiteral("1 point recorded")
                                        : QStringLiteral("%1 points recorded").arg(m_pointCount));
}

void CalibrationSprite::keyPressEvent(QKeyEvent *event)
{
    // Return (main keyboard) and Enter (keypad) both finish. Keys not handled here go to the base
    // class, and only the handled ones are accepted.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit wannaFinish();
        break;
    case Qt::Key_Escape:
        emit wannaAbandon();
        break;
    default:
        GrowableWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void CalibrationSprite::setTargetMode(bool targetMode)
{
    m_inside->setTargetMode(targetMode);
}

void CalibrationSprite::setTracking(bool tracking)
{
    m_inside->setTracking(tracking);
}

bool CalibrationSprite::isArmed() const
{
    return m_inside->isArmed();
}

void CalibrationSprite::setImage(const cv::Mat &image, bool armed)
{
    m_inside->setImage(image, armed);
}

bool CalibrationSprite::raiseBrightness(const QString &backlightRoot)
{
    // A new object is made only when none exists or the folder differs. Resetting first runs the
    // old object's destructor, which restores the old folder before the new one raises.
    if (!m_brightness || m_brightness->root() != backlightRoot) {
        m_brightness.reset();
        m_brightness = std::make_unique<DisplayBrightness>(backlightRoot);
    }
    // Returns true at once when this object is already raised.
    return m_brightness->raise();
}

void CalibrationSprite::restoreBrightness()
{
    if (m_brightness)
        m_brightness->restore();
}

bool CalibrationSprite::isBrightnessRaised() const
{
    return m_brightness && m_brightness->isRaised();
}

void CalibrationSprite::setPanelCursor(Qt::CursorShape shape)
{
    GrowableWidget::setPanelCursor(shape);
    // The base class sets the panel's cursor, but the inner screen is always blank.
    m_inside->setCursor(Qt::BlankCursor);
}
