#pragma once

#include "vision/polysurface.h"

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QString>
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

// One calibration point as the two-dimensional models see it: the median
// sub-pixel pupil centre (eye-picture pixels, not relative to the eye centre)
// over the point's usable frames, and the median target position (front
// pixels). `samples` frames were kept, `spread` is their median distance to
// the eye median (eye pixels).
struct CalibrationTarget
{
    qint32 id = 0;
    QPointF eye;
    QPointF front;
    QPoint origin; // where the target was shown (calibration-screen pixels)
    int samples = 0;
    double spread = 0;
    bool enabled = true;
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
// pixels). The first four types have one polynomial per direction, of degree
// 1 or 2, optionally in two pieces split at a break value, fitted on the
// points' samples (pupil positions relative to the eye centre). The types
// after them are two-dimensional polynomials (PolySurface) fitted on the
// targets (one robust pair of positions per calibration point), and
// AUTOMATIC picks the form by its leave-one-point-out error. Filled point by
// point during a calibration, then fitted. GUI thread only.
class CalibrationModel : public QObject
{
    Q_OBJECT
public:
    // The values are stored: never renumber them.
    enum ModelType {
        LINEAR = 0,
        BI_LINEAR = 1,
        QUADRATIC = 2,
        BI_QUADRATIC = 3,
        SURFACE_FIRST = 4,        // PolySurface::FIRST_CROSS
        SURFACE_SECOND = 5,       // PolySurface::SECOND
        SURFACE_SECOND_CROSS = 6, // PolySurface::SECOND_CROSS
        SURFACE_THIRD = 7,        // PolySurface::THIRD
        AUTOMATIC = 8,            // the surface form with the smallest leave-one-point-out error
    };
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
        PolySurface::Surface surface; // fitted: a two-dimensional model maps
        // The calibrated area: the pupil positions the fit saw, as a convex
        // polygon grown a little around its centre; in the coordinates the
        // model takes (relative to the eye centre for the first four types,
        // eye-picture pixels for the two-dimensional ones). Empty: unknown.
        QVector<QPointF> area;
        QVector<CalibrationTarget> targets;
        int type = 0; // the ModelType fitted
        int chosenForm = -1;
        double leaveOneOutError = -1;

        // Gaze position in front-camera pixels of a pupil position, as the
        // model holding this mapping gives it.
        QPointF map(double eyeX, double eyeY) const;
        // The two-dimensional models take the search's sub-pixel pupil
        // centre; the first four the smoothed, whole-pixel centre.
        bool takesSubPixelCentre() const { return surface.isFitted(); }
        // False when the pupil position lies outside the calibrated area.
        bool insideArea(double eyeX, double eyeY) const;
    };

    static bool isSurfaceType(int type) { return type >= SURFACE_FIRST && type <= AUTOMATIC; }
    static bool isKnownType(int type) { return type >= LINEAR && type <= AUTOMATIC; }
    // "Linear", ..., "2-D third order", "Automatic (2-D)".
    static QString typeName(int type);

    explicit CalibrationModel(ModelType type = LINEAR);

    // Reshapes: coefficients and breaks back to zero, points kept, no refit.
    void setModelType(ModelType type);
    // The type matching the current shape.
    ModelType modelType() const;

    // Clears the points and the targets.
    void clearPoints();
    void addPoint(const CalibrationPoint &point);
    void removePoint(qint32 id);
    void setPointEnabled(qint32 id, bool value, EnabledCoordinate coordinate);
    const QVector<CalibrationPoint> &points() const { return m_points; }

    // The two-dimensional models' points (see CalibrationTarget); adding or
    // replacing them emits onChanged.
    void addTarget(const CalibrationTarget &target);
    void setTargets(const QVector<CalibrationTarget> &targets);
    const QVector<CalibrationTarget> &targets() const { return m_targets; }
    // After a fit of AUTOMATIC: the form chosen and its leave-one-point-out
    // error (front pixels); -1 otherwise.
    int chosenForm() const { return m_chosenForm; }
    double leaveOneOutError() const { return m_leaveOneOutError; }
    // Why the last fit failed (a sentence for the user), empty after a success.
    QString fitMessage() const { return m_fitMessage; }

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
    bool fitSeparable();
    bool fitSurface();
    void typedByHand();

    QVector<QVector<double>> m_xCoefficients; // per piece; k multiplies dx^k
    QVector<QVector<double>> m_yCoefficients;
    QVector<QPointF> m_breaks;                // pieces - 1 entries, eye pixels
    QVector<CalibrationPoint> m_points;       // sorted by id
    QVector<CalibrationTarget> m_targets;
    ModelType m_type = LINEAR;
    PolySurface::Surface m_surface;
    QVector<QPointF> m_area;
    int m_chosenForm = -1;
    double m_leaveOneOutError = -1;
    QString m_fitMessage;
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
