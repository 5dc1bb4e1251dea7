#pragma once

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QVector>

// One raw sample: time in milliseconds since the gaze window was created,
// position in pixels.
struct TimedPosition
{
    qint32 time = 0;
    qint32 x = 0;
    qint32 y = 0;
};

// One aligned sample. Eye values are pupil positions relative to the model's
// eye centre, screen values target positions in front-camera pixels. The five
// ints keep this order in the samples file and in the settings.
struct CalibrationSample
{
    qint32 time = 0;
    qint32 xEye = 0;
    qint32 yEye = 0;
    qint32 xScreen = 0;
    qint32 yScreen = 0;
};

struct CalibrationPoint
{
    bool enabledX = false; // samples take part in the horizontal fit
    bool enabledY = false; // samples take part in the vertical fit
    qint32 id = 0;         // unique, increasing
    QPoint origin;         // cursor position when the point was opened
    QVector<CalibrationSample> samples;
};

// Maps a pupil position (eye-camera pixels) to a gaze position (front-camera
// pixels) with one polynomial per direction, of degree 1 or 2, optionally in
// two pieces split at a break value. Filled point by point during a
// calibration, then fitted. GUI thread only.
class CalibrationModel : public QObject
{
    Q_OBJECT
public:
    enum ModelType { LINEAR = 0, BI_LINEAR = 1, QUADRATIC = 2, BI_QUADRATIC = 3 };
    Q_ENUM(ModelType)
    enum PointSampleType { EYE = 0, SCREEN = 1 };
    Q_ENUM(PointSampleType)
    enum EnabledCoordinate { X = 0, Y = 1, BOTH = 2 };
    Q_ENUM(EnabledCoordinate)

    // Everything a gaze point is computed from, to put a model back as it was.
    struct Mapping
    {
        QVector<QVector<double>> xCoefficients;
        QVector<QVector<double>> yCoefficients;
        QVector<QPointF> breaks;
        QVector<CalibrationPoint> points;
        QPoint eyeCentre;
        bool fitted = false;

        // Gaze position in front-camera pixels of a pupil position, as the
        // model holding this mapping gives it.
        QPointF map(double eyeX, double eyeY) const;
    };

    explicit CalibrationModel(ModelType type = LINEAR);

    // Reshapes: coefficients and breaks back to zero, points kept, no refit.
    void setModelType(ModelType type);
    // The type matching the current shape.
    ModelType modelType() const;

    void clearPoints();
    void addPoint(const CalibrationPoint &point);
    void removePoint(qint32 id);
    void setPointEnabled(qint32 id, bool value, EnabledCoordinate coordinate);
    const QVector<CalibrationPoint> &points() const { return m_points; }

    // Collecting one calibration point: open, feed both streams, close.
    void openPoint(const QPoint &position);
    void addSample(PointSampleType type, const TimedPosition &sample);
    void closePoint();

    // Recomputes coefficients and breaks from the enabled samples. A fit that
    // fails changes nothing.
    bool fit();
    // True once a fit succeeded, until the shape changes. A model that was
    // never fitted maps every pupil to its zero coefficients.
    bool isFitted() const { return m_fitted; }
    // Gaze position in front-camera pixels of a pupil position.
    QPointF map(double eyeX, double eyeY) const;
    // The gaze point rounded to whole pixels; false, leaving `gaze` alone,
    // when the model is not fitted.
    bool mapGaze(double eyeX, double eyeY, QPoint *gaze) const;

    Mapping mapping() const;
    // Puts back a mapping taken before (coefficients, breaks, points, eye
    // centre and fitted state); emits onModelChanged.
    void restoreMapping(const Mapping &mapping);

    void setEyeCentre(const QPoint &centre);
    QPoint eyeCentre() const { return m_eyeCentre; }
    // Typed values. coordinate 0 is x, 1 is y.
    void setBreak(int index, int coordinate, double value);
    void setXCoefficient(int piece, int k, double value);
    void setYCoefficient(int piece, int k, double value);

    const QVector<QVector<double>> &xCoefficients() const { return m_xCoefficients; }
    const QVector<QVector<double>> &yCoefficients() const { return m_yCoefficients; }
    const QVector<QPointF> &breaks() const { return m_breaks; }
    int pieces() const { return m_breaks.size() + 1; }
    int degree() const;

    // The streams collected for the open point (eye values relative to the eye centre).
    const QVector<TimedPosition> &eyeSamples() const { return m_eyeSamples; }
    const QVector<TimedPosition> &screenSamples() const { return m_screenSamples; }

signals:
    // Coefficients, breaks or eye centre were edited.
    void onModelChanged();
    // Shape or points changed.
    void onChanged();
    // Coefficients or breaks were typed in (the model is fitted when any
    // coefficient is not zero).
    void coefficientsEdited();

private:
    void typedByHand();

    QVector<QVector<double>> m_xCoefficients; // per piece; k multiplies dx^k
    QVector<QVector<double>> m_yCoefficients;
    QVector<QPointF> m_breaks;                // pieces - 1 entries, eye pixels
    QVector<CalibrationPoint> m_points;       // sorted by id
    QPoint m_eyeCentre;
    QPoint m_openPosition;
    QVector<TimedPosition> m_eyeSamples;
    QVector<TimedPosition> m_screenSamples;
    bool m_fitted = false;
};

// Registers the calibration enumerations for queued signals and QVariant,
// under their qualified names. Safe to call more than once.
void registerCalibrationTypes();

Q_DECLARE_METATYPE(TimedPosition)
Q_DECLARE_METATYPE(CalibrationSample)
Q_DECLARE_METATYPE(CalibrationPoint)
