#include "app/calibrationsprite.h"

#include "app/displaybrightness.h"
#include "app/insidecalibrationsprite.h"
#include "ui/insidegrowable.h"

#include <QHBoxLayout>

CalibrationSprite::CalibrationSprite(QWidget *parent)
    : GrowableWidget(QStringLiteral("Calibration Screen"), parent), m_inside(new InsideCalibrationSprite)
{
    setObjectName(QStringLiteral("CalibrationSprite"));
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_inside);
    setCentralWidget(holder);
    connect(m_inside, &InsideCalibrationSprite::openCalibration, this, &CalibrationSprite::openCalibration);
    connect(m_inside, &InsideCalibrationSprite::closeCalibration, this, &CalibrationSprite::closeCalibration);
}

CalibrationSprite::~CalibrationSprite() = default;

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
    if (!m_brightness || m_brightness->root() != backlightRoot) {
        m_brightness.reset();
        m_brightness = std::make_unique<DisplayBrightness>(backlightRoot);
    }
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
    m_inside->setCursor(Qt::BlankCursor);
}
