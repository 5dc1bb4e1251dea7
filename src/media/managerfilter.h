#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>

#include <opencv2/core/mat.hpp>

namespace Yx {

// The per-source chain of six picture adjustments (brightness, contrast,
// hue, saturation, mirror X, mirror Y), run on every picture before the
// source publishes it. On "Gpu compute" the four colour adjustments run on
// the GPU layer instead; without a usable device the chain stays on the CPU.
class ManagerFilter : public QObject
{
    Q_OBJECT

public:
    enum FilterId : quint8 { BRIGHTNESS = 0, CONTRAST = 1, HUE = 2, SATURATION = 3, MIRROR_X = 4, MIRROR_Y = 5 };

    struct Filter
    {
        QString name;
        quint8 id = 0;
        int value = 0; // -100 .. 100, 0 neutral; ignored by the mirrors
        bool enabled = false;
    };

    explicit ManagerFilter(QObject *parent = nullptr);

    // Runs the chain on one 8-bit picture and returns the adjusted one: the
    // input itself when nothing is enabled, otherwise a new picture each call.
    // Emits onNewTreatment. Called on the source's thread.
    cv::Mat apply(const cv::Mat &image);

    void setFilter(int id, int value, bool enabled);
    QVector<Filter> filters() const;

    // Asks for the GPU path; stays off when no GPU device can be used.
    void setGpu(bool gpu);
    bool gpu() const;

signals:
    // Duration of the last apply, milliseconds.
    void onNewTreatment(double treatmentTime);

private:
    mutable QMutex m_lock; // settings are written on the GUI thread while apply runs
    QVector<Filter> m_filters;
    bool m_gpu = false;
};

// Alpha and beta of the brightness/contrast pass for effective settings.
double contrastFactor(int contrast);
double brightnessOffset(int brightness);

// The hue and saturation pass, in place on a packed 8-bit BGR picture.
void hueSaturationPass(cv::Mat &bgr, int hue, int saturation);

} // namespace Yx

Q_DECLARE_METATYPE(Yx::ManagerFilter::Filter)
