/*
 * Turns calibration recordings into a gaze mapping from pupil position to front-camera pixels,
 * then evaluates that mapping. While a point is collected, addSample buffers an eye stream and a
 * screen stream. closePoint keeps only the steady samples, puts both streams on a common 10 ms
 * grid and stores the result as a CalibrationPoint. fit then either fits per-axis polynomials,
 * split into pieces at break values, on those samples, or fits a PolySurface on the targets. Every
 * fit builds its results in locals and stores them only on success. map and Mapping::map prefer a
 * fitted surface and otherwise evaluate the polynomials on positions relative to the eye centre.
 */
#include "vision/calibrationmodel.h"
#include "vision/logging.h"

#include "vision/polyfit.h"

#include <QDebug>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace {

// Shape of each model type: polynomial degree and number of pieces.
struct Shape
{
    int degree;
    int pieces;
};

// Surface types and unknown values fall through to the default {1, 1}, so they get one linear
// piece per axis.
Shape shapeOf(CalibrationModel::ModelType type)
{
    switch (type) {
    case CalibrationModel::BI_LINEAR: return {1, 2};
    case CalibrationModel::QUADRATIC: return {2, 1};
    case CalibrationModel::BI_QUADRATIC: return {2, 2};
    case CalibrationModel::LINEAR:
    default: return {1, 1};
    }
}

// A sample is kept when the next two stay within this many pixels of it on
// each axis; the last three samples of a stream are never kept.
constexpr qint64 stabilityTolerance = 5;
// Step of the aligned time grid, milliseconds.
constexpr qint64 alignmentStep = 10;

// Widening to qint64 keeps the subtraction from overflowing even for extreme qint32 coordinates.
bool near(const TimedPosition &a, const TimedPosition &b)
{
    return std::llabs(qint64(a.x) - b.x) <= stabilityTolerance
        && std::llabs(qint64(a.y) - b.y) <= stabilityTolerance;
}

// Example: with 6 samples only indices 0 to 2 are tested (i + 3 < 6), and each is kept when
// samples i+1 and i+2 lie within 5 px of it on both axes.
QVector<TimedPosition> stableEntries(const QVector<TimedPosition> &stream)
{
    QVector<TimedPosition> kept;
    for (int i = 0; i + 3 < stream.size(); ++i)
        if (near(stream[i], stream[i + 1]) && near(stream[i], stream[i + 2]))
            kept.append(stream[i]);
    return kept;
}

// One sample time and one axis value, as produced by pairEntries for a single stream.
struct Entry
{
    qint32 time;
    qint32 value;
};

// One grid time with the screen value and the eye value for one axis.
struct Triple
{
    qint32 time;
    qint32 screen;
    qint32 eye;
};

qint32 component(const TimedPosition &p, bool vertical) { return vertical ? p.y : p.x; }

// One entry per consecutive pair; the pairs that straddle the start or the
// end of the common interval are pinned to it.
QVector<Entry> pairEntries(const QVector<TimedPosition> &stream, bool vertical, qint32 t0, qint32 t1)
{
    QVector<Entry> entries;
    entries.reserve(stream.size() - 1);
    for (int i = 0; i + 1 < stream.size(); ++i) {
        const qint32 a = stream[i].time;
        const qint32 b = stream[i + 1].time;
        if (a < t0 && t0 < b)
            entries.append({t0, component(stream[i], vertical)});
        else if (a < t1 && t1 < b)
            entries.append({t1, component(stream[i + 1], vertical)});
        else
            entries.append({a, component(stream[i], vertical)});
    }
    return entries;
}

// Resamples both streams on a 10 ms grid over their common interval.
QVector<Triple> align(const QVector<TimedPosition> &screen, const QVector<TimedPosition> &eye, bool vertical)
{
    // The common interval runs from the later of the two starts to the earlier of the two ends.
    const qint32 t0 = std::max(screen.first().time, eye.first().time);
    const qint32 t1 = std::min(screen.last().time, eye.last().time);
    const QVector<Entry> s = pairEntries(screen, vertical, t0, t1);
    const QVector<Entry> e = pairEntries(eye, vertical, t0, t1);

    QVector<Triple> triples;
    // Integer division truncates, e.g. t0 = 100 and t1 = 135 give 3 grid steps. An interval that
    // is empty or reversed returns no triples.
    const qint64 count = (qint64(t1) - t0) / alignmentStep;
    if (count <= 0)
        return triples;
    triples.reserve(int(count));
    int si = 0;
    int ei = 0;
    for (qint64 k = 0; k < count; ++k) {
        // Each step records the current entry of each stream, and then each index advances by at
        // most one. A stream with sparser entries therefore repeats its last value until the grid
        // passes it.
        triples.append({qint32(t0 - alignmentStep + alignmentStep * k), s[si].value, e[ei].value});
        const qint64 now = t0 + alignmentStep * k;
        if (now > s[si].time && si < s.size() - 1)
            ++si;
        if (now > e[ei].time && ei < e.size() - 1)
            ++ei;
    }
    return triples;
}

// polyfit can return NaN or infinity on a singular system; this scan catches those before they are
// stored.
bool allFinite(const QVector<QVector<double>> &coefficients)
{
    for (const QVector<double> &piece : coefficients)
        for (double c : piece)
            if (!std::isfinite(c))
                return false;
    return true;
}

// Distinct values among v[first .. first + count), counted up to `enough`.
int distinctValues(const std::vector<double> &v, std::size_t first, std::size_t count, int enough)
{
    std::vector<double> seen;
    // The scan stops as soon as `enough` values are found, so its cost stays near count × enough.
    // Comparison is exact, so 1.0 and 1.0000001 count as two values.
    for (std::size_t i = first; i < first + count && int(seen.size()) < enough; ++i)
        if (std::find(seen.begin(), seen.end(), v[i]) == seen.end())
            seen.push_back(v[i]);
    return int(seen.size());
}

QVector<double> toVector(const std::vector<double> &values)
{
    return QVector<double>(values.begin(), values.end());
}

// The calibrated area grows this much around its centre beyond the convex
// hull of the positions fitted on: a gaze just past the outermost target is
// still trusted.
constexpr double kAreaGrowth = 1.15;

// Fewer than three positions, or a hull collapsed to a line, gives an empty area, which insideArea
// treats as unknown and accepts.
QVector<QPointF> areaAround(const std::vector<cv::Point2f> &positions)
{
    if (positions.size() < 3)
        return {};
    std::vector<cv::Point2f> hull;
    cv::convexHull(positions, hull);
    if (hull.size() < 3)
        return {};
    // The centre is the mean of the hull vertices, not the area centroid. Example: vertex (10, 0)
    // around centre (0, 0) moves to (11.5, 0).
    cv::Point2d centre(0, 0);
    for (const cv::Point2f &p : hull)
        centre += cv::Point2d(p);
    centre *= 1.0 / double(hull.size());
    QVector<QPointF> area;
    for (const cv::Point2f &p : hull)
        area << QPointF(centre.x + kAreaGrowth * (p.x - centre.x), centre.y + kAreaGrowth * (p.y - centre.y));
    return area;
}

} // namespace

QString CalibrationModel::typeName(int type)
{
    switch (type) {
    case LINEAR: return QStringLiteral("Linear");
    case BI_LINEAR: return QStringLiteral("Bi-Linear");
    case QUADRATIC: return QStringLiteral("Quadratic");
    case BI_QUADRATIC: return QStringLiteral("Bi-Quadratic");
    case SURFACE_FIRST:
    case SURFACE_SECOND:
    case SURFACE_SECOND_CROSS:
    // The surface types are numbered in PolySurface::Form order, so subtracting SURFACE_FIRST
    // gives the form index.
    case SURFACE_THIRD: return PolySurface::formName(PolySurface::Form(type - SURFACE_FIRST));
    case AUTOMATIC: return QStringLiteral("Automatic (2-D)");
    default: return QStringLiteral("Unknown");
    }
}

CalibrationModel::CalibrationModel(ModelType type)
    : QObject(nullptr), m_type(isKnownType(type) ? type : LINEAR)
{
    // Sizes the storage for one coefficient vector per piece with degree + 1 entries, and one
    // break between each pair of adjacent pieces.
    const Shape shape = shapeOf(type);
    m_xCoefficients = QVector<QVector<double>>(shape.pieces, QVector<double>(shape.degree + 1, 0.0));
    m_yCoefficients = m_xCoefficients;
    m_breaks = QVector<QPointF>(shape.pieces - 1, QPointF(0, 0));
}

// Points and targets survive the reshape, but any fitted result, area and chosen form are dropped,
// so the model stops mapping until the next fit.
void CalibrationModel::setModelType(ModelType type)
{
    if (!isKnownType(type))
        type = LINEAR;
    // The two-dimensional types keep the first type's coefficients, unused.
    const Shape shape = shapeOf(type);
    m_type = type;
    m_xCoefficients = QVector<QVector<double>>(shape.pieces, QVector<double>(shape.degree + 1, 0.0));
    m_yCoefficients = m_xCoefficients;
    m_breaks = QVector<QPointF>(shape.pieces - 1, QPointF(0, 0));
    m_surface = PolySurface::Surface();
    m_area.clear();
    m_chosenForm = -1;
    m_leaveOneOutError = -1;
    m_fitted = false;
    emit onChanged();
}

// For the first four types the result is read back from the coefficient shape rather than from
// m_type, so it follows whatever shape is stored.
CalibrationModel::ModelType CalibrationModel::modelType() const
{
    if (isSurfaceType(m_type))
        return m_type;
    const bool twoPieces = pieces() == 2;
    if (degree() == 2)
        return twoPieces ? BI_QUADRATIC : QUADRATIC;
    return twoPieces ? BI_LINEAR : LINEAR;
}

int CalibrationModel::degree() const
{
    // An empty shape reports degree 0 instead of -1.
    if (m_xCoefficients.isEmpty() || m_xCoefficients.first().isEmpty())
        return 0;
    return m_xCoefficients.first().size() - 1;
}

void CalibrationModel::clearPoints()
{
    m_points.clear();
    m_targets.clear();
}

void CalibrationModel::addTarget(const CalibrationTarget &target)
{
    m_targets.append(target);
    emit onChanged();
}

void CalibrationModel::setTargets(const QVector<CalibrationTarget> &targets)
{
    m_targets = targets;
    emit onChanged();
}

void CalibrationModel::addPoint(const CalibrationPoint &point)
{
    m_points.append(point);
    // A stable sort keeps points with equal ids in the order they were added. closePoint relies on
    // the last point holding the largest id.
    std::stable_sort(m_points.begin(), m_points.end(),
                     [](const CalibrationPoint &a, const CalibrationPoint &b) { return a.id < b.id; });
    emit onChanged();
}

void CalibrationModel::removePoint(qint32 id)
{
    // Only the first point with a matching id is removed. No signal is emitted when nothing
    // matches.
    for (int i = 0; i < m_points.size(); ++i) {
        if (m_points[i].id == id) {
            m_points.remove(i);
            emit onChanged();
            return;
        }
    }
}

// Only the first point with the id is changed; onChanged is emitted only when one is found.
void CalibrationModel::setPointEnabled(qint32 id, bool value, EnabledCoordinate coordinate)
{
    for (CalibrationPoint &point : m_points) {
        if (point.id != id)
            continue;
        if (coordinate == X || coordinate == BOTH)
            point.enabledX = value;
        if (coordinate == Y || coordinate == BOTH)
            point.enabledY = value;
        emit onChanged();
        return;
    }
}

// Starts a new point: both streams are emptied, and the position is kept as the point's origin.
void CalibrationModel::openPoint(const QPoint &position)
{
    m_eyeSamples.clear();
    m_screenSamples.clear();
    m_openPosition = position;
}

void CalibrationModel::addSample(PointSampleType type, const TimedPosition &sample)
{
    // Eye samples are stored relative to the eye centre current at sampling time, so changing the
    // centre later does not move them.
    if (type == EYE)
        m_eyeSamples.append({sample.time, sample.x - m_eyeCentre.x(), sample.y - m_eyeCentre.y()});
    else
        m_screenSamples.append(sample);
}

void CalibrationModel::closePoint()
{
    // The streams are copied and emptied first, so every early return below still leaves the model
    // ready for the next openPoint.
    const QVector<TimedPosition> eyeRaw = m_eyeSamples;
    const QVector<TimedPosition> screenRaw = m_screenSamples;
    m_eyeSamples.clear();
    m_screenSamples.clear();

    if (eyeRaw.size() <= 2 || screenRaw.size() <= 2)
        return;
    const QVector<TimedPosition> eye = stableEntries(eyeRaw);
    const QVector<TimedPosition> screen = stableEntries(screenRaw);
    // stableEntries drops the last three samples, so each stream needs at least six raw samples to
    // reach this point.
    if (eye.size() < 3 || screen.size() < 3)
        return;

    const QVector<Triple> horizontal = align(screen, eye, false);
    const QVector<Triple> vertical = align(screen, eye, true);
    if (horizontal.isEmpty() || vertical.isEmpty())
        return;

    CalibrationPoint point;
    // Both axes use the same grid, so the counts normally match; the minimum guards the pairing
    // below.
    const int count = std::min(horizontal.size(), vertical.size());
    point.samples.reserve(count);
    for (int k = 0; k < count; ++k)
        point.samples.append({horizontal[k].time, horizontal[k].eye, vertical[k].eye,
                              horizontal[k].screen, vertical[k].screen});
    point.enabledX = true;
    point.enabledY = true;
    // Since m_points is sorted by id, the last id plus one is larger than every existing id.
    point.id = m_points.isEmpty() ? 0 : m_points.last().id + 1;
    point.origin = m_openPosition;
    addPoint(point);
}

bool CalibrationModel::fit()
{
    // The dispatch follows m_type, not the coefficient shape. On failure the message set by the
    // failing fit stays in place.
    const bool fitted = isSurfaceType(m_type) ? fitSurface() : fitSeparable();
    if (fitted)
        m_fitMessage.clear();
    return fitted;
}

bool CalibrationModel::fitSurface()
{
    std::vector<PolySurface::Correspondence> correspondences;
    std::vector<cv::Point2f> positions;
    for (const CalibrationTarget &target : m_targets) {
        if (!target.enabled)
            continue;
        correspondences.push_back({target.eye.x(), target.eye.y(), target.front.x(), target.front.y()});
        positions.emplace_back(float(target.eye.x()), float(target.eye.y()));
    }
    // For AUTOMATIC this value is replaced by the chosen form before it is used.
    int form = m_type - SURFACE_FIRST;
    double error = -1;
    if (m_type == AUTOMATIC) {
        const PolySurface::Choice choice = PolySurface::choose(correspondences);
        if (choice.form < 0) {
            m_fitMessage = choice.message;
            qCDebug(lcVision).noquote() << "Calibration fit rejected:" << m_fitMessage;
            return false;
        }
        form = choice.form;
        error = choice.error;
    }
    PolySurface::Surface surface;
    QString why;
    if (!PolySurface::fit(PolySurface::Form(form), correspondences, &surface, &why)) {
        m_fitMessage = why;
        qCDebug(lcVision).noquote() << "Calibration fit rejected:" << why;
        return false;
    }
    // A fixed form computes its leave-one-out error here; AUTOMATIC already has it from choose.
    if (error < 0)
        error = PolySurface::leaveOneOutError(PolySurface::Form(form), correspondences);
    m_surface = surface;
    // The area is built in raw eye-picture pixels, the same coordinates the surface maps from.
    m_area = areaAround(positions);
    m_chosenForm = form;
    m_leaveOneOutError = error;
    m_fitted = true;
    return true;
}

bool CalibrationModel::fitSeparable()
{
    const int pieceCount = m_xCoefficients.size();
    if (m_points.isEmpty() || pieceCount < 1 || m_yCoefficients.size() != pieceCount
        || m_breaks.size() + 1 != pieceCount)
        return false;

    std::vector<double> xEye, xScreen, yEye, yScreen;
    for (const CalibrationPoint &point : m_points) {
        for (const CalibrationSample &s : point.samples) {
            if (point.enabledX) {
                xEye.push_back(s.xEye);
                xScreen.push_back(s.xScreen);
            }
            if (point.enabledY) {
                yEye.push_back(s.yEye);
                yScreen.push_back(s.yScreen);
            }
        }
    }
    // The enabled samples are cut into equal consecutive chunks, one per piece, and any remainder
    // is dropped. Example: 7 samples over 2 pieces give chunks of 3, and the seventh sample is
    // unused.
    const std::size_t chunkX = xEye.size() / pieceCount;
    const std::size_t chunkY = yEye.size() / pieceCount;
    const int xDegree = m_xCoefficients.first().size() - 1;
    const int yDegree = m_yCoefficients.first().size() - 1;

    // A chunk with fewer samples than coefficients has no unique polynomial:
    // keep the previous fit rather than coefficients that are not numbers.
    if ((!xEye.empty() && chunkX < std::size_t(xDegree + 1)) || (!yEye.empty() && chunkY < std::size_t(yDegree + 1))) {
        qCDebug(lcVision) << "Calibration fit rejected: too few samples per piece.";
        m_fitMessage = QStringLiteral("Too few usable samples.");
        return false;
    }
    // Nor does a chunk whose eye values take fewer distinct values than there
    // are coefficients (the wearer's eye did not move): rounding would turn
    // the singular system into huge, finite coefficients.
    for (int i = 0; i < pieceCount; ++i) {
        // Example: a linear piece needs two different eye values in its chunk; a chunk of all 12
        // is rejected.
        if ((!xEye.empty() && distinctValues(xEye, i * chunkX, chunkX, xDegree + 1) < xDegree + 1) ||
            (!yEye.empty() && distinctValues(yEye, i * chunkY, chunkY, yDegree + 1) < yDegree + 1)) {
            qCDebug(lcVision) << "Calibration fit rejected: the eye did not move between the samples of a piece.";
            m_fitMessage = QStringLiteral("The eye did not move between the samples.");
            return false;
        }
    }

    // The fit writes into copies, so a throw or a non-finite result leaves the stored coefficients
    // as they were.
    QVector<QVector<double>> newX = m_xCoefficients;
    QVector<QVector<double>> newY = m_yCoefficients;
    QVector<QPointF> newBreaks = m_breaks;
    auto chunk = [](const std::vector<double> &v, std::size_t piece, std::size_t size) {
        return std::vector<double>(v.begin() + piece * size, v.begin() + (piece + 1) * size);
    };
    try {
        for (int i = 0; i < pieceCount; ++i) {
            // An axis with no enabled samples keeps its previous coefficients.
            if (!xEye.empty())
                newX[i] = toVector(polyfit(chunk(xEye, i, chunkX), chunk(xScreen, i, chunkX), xDegree));
            if (!yEye.empty())
                newY[i] = toVector(polyfit(chunk(yEye, i, chunkY), chunk(yScreen, i, chunkY), yDegree));
            // The break before piece i is the first eye value in that chunk, taken in point order
            // and sample order.
            if (i >= 1) {
                if (chunkX > 0)
                    newBreaks[i - 1].setX(xEye[i * chunkX]);
                if (chunkY > 0)
                    newBreaks[i - 1].setY(yEye[i * chunkY]);
            }
        }
    } catch (const std::exception &error) {
        // Half-updated pieces would map with a mix of two fits: keep the
        // previous coefficients whole.
        qCDebug(lcVision) << "Calibration fit failed:" << error.what();
        m_fitMessage = QStringLiteral("The samples do not determine the model.");
        return false;
    }

    // Samples that do not spread over enough distinct eye positions leave
    // the normal equations singular.
    if (!allFinite(newX) || !allFinite(newY)) {
        qCDebug(lcVision) << "Calibration fit rejected: the samples do not determine the model.";
        m_fitMessage = QStringLiteral("The samples do not determine the model.");
        return false;
    }
    std::vector<cv::Point2f> positions;
    // Only points enabled on both axes shape the area, in the same eye-centre-relative coordinates
    // that evaluateMapping uses.
    for (const CalibrationPoint &point : m_points)
        if (point.enabledX && point.enabledY)
            for (const CalibrationSample &s : point.samples)
                positions.emplace_back(float(s.xEye), float(s.yEye));
    m_xCoefficients = newX;
    m_yCoefficients = newY;
    m_breaks = newBreaks;
    // Resetting the surface makes map fall back to the polynomials.
    m_surface = PolySurface::Surface();
    m_area = areaAround(positions);
    m_chosenForm = -1;
    m_leaveOneOutError = -1;
    m_fitted = true;
    return true;
}

bool CalibrationModel::mapGaze(double eyeX, double eyeY, QPoint *gaze) const
{
    if (!m_fitted || !gaze)
        return false;
    *gaze = map(eyeX, eyeY).toPoint();
    return true;
}

CalibrationModel::Mapping CalibrationModel::mapping() const
{
    Mapping mapping;
    mapping.xCoefficients = m_xCoefficients;
    mapping.yCoefficients = m_yCoefficients;
    mapping.breaks = m_breaks;
    mapping.points = m_points;
    mapping.eyeCentre = m_eyeCentre;
    mapping.fitted = m_fitted;
    mapping.surface = m_surface;
    mapping.area = m_area;
    mapping.targets = m_targets;
    mapping.type = m_type;
    mapping.chosenForm = m_chosenForm;
    mapping.leaveOneOutError = m_leaveOneOutError;
    return mapping;
}

void CalibrationModel::restoreMapping(const Mapping &mapping)
{
    m_xCoefficients = mapping.xCoefficients;
    m_yCoefficients = mapping.yCoefficients;
    m_breaks = mapping.breaks;
    m_points = mapping.points;
    m_eyeCentre = mapping.eyeCentre;
    m_fitted = mapping.fitted;
    m_surface = mapping.surface;
    m_area = mapping.area;
    m_targets = mapping.targets;
    // An unknown stored type falls back to LINEAR. The fit message is not part of a mapping and is
    // left as it is.
    m_type = isKnownType(mapping.type) ? ModelType(mapping.type) : LINEAR;
    m_chosenForm = mapping.chosenForm;
    m_leaveOneOutError = mapping.leaveOneOutError;
    emit onModelChanged();
}

namespace {

// Both axes are evaluated independently on the offset from the eye centre, each choosing its own
// piece by its own break coordinate.
QPointF evaluateMapping(const QVector<QVector<double>> &xCoefficients, const QVector<QVector<double>> &yCoefficients,
                        const QVector<QPointF> &breaks, const QPoint &eyeCentre, double eyeX, double eyeY)
{
    const double dx = eyeX - eyeCentre.x();
    const double dy = eyeY - eyeCentre.y();

    // Returns the first break above d, or the last piece. Example: one break at 10 gives piece 0
    // for d = 4 and piece 1 for d = 10 or 12. With no breaks it gives piece 0.
    auto pieceFor = [&breaks](double d, bool vertical, int count) {
        for (int i = 0; i < breaks.size(); ++i) {
            const double b = vertical ? breaks[i].y() : breaks[i].x();
            if (b > d)
                return i;
        }
        return count - 1;
    };
    // Sums c_k × d^k in increasing order of k. Example: coefficients {3, 2} at d = 5 give 13. A
    // piece index out of range gives 0.
    auto evaluate = [](const QVector<QVector<double>> &coefficients, int piece, double d) {
        if (piece < 0 || piece >= coefficients.size())
            return 0.0;
        double sum = 0.0;
        double power = 1.0;
        for (double c : coefficients[piece]) {
            sum += c * power;
            power *= d;
        }
        return sum;
    };
    const int i = pieceFor(dx, false, xCoefficients.size());
    const int j = pieceFor(dy, true, yCoefficients.size());
    return QPointF(evaluate(xCoefficients, i, dx), evaluate(yCoefficients, j, dy));
}

} // namespace

QPointF CalibrationModel::map(double eyeX, double eyeY) const
{
    // A fitted surface takes precedence over any stored polynomials.
    if (m_surface.isFitted())
        return m_surface.map(eyeX, eyeY);
    return evaluateMapping(m_xCoefficients, m_yCoefficients, m_breaks, m_eyeCentre, eyeX, eyeY);
}

QPointF CalibrationModel::Mapping::map(double eyeX, double eyeY) const
{
    if (surface.isFitted())
        return surface.map(eyeX, eyeY);
    return evaluateMapping(xCoefficients, yCoefficients, breaks, eyeCentre, eyeX, eyeY);
}

bool CalibrationModel::Mapping::insideArea(double eyeX, double eyeY) const
{
    if (area.size() < 3)
        return true;
    // The position is converted into the coordinates the area was built in: raw pixels for a
    // surface, eye-centre-relative otherwise.
    const QPointF at = surface.isFitted() ? QPointF(eyeX, eyeY) : QPointF(eyeX - eyeCentre.x(), eyeY - eyeCentre.y());
    // Inside a convex polygon: on the same side of every edge.
    int sign = 0;
    for (int i = 0; i < area.size(); ++i) {
        const QPointF a = area[i], b = area[(i + 1) % area.size()];
        const double cross = (b.x() - a.x()) * (at.y() - a.y()) - (b.y() - a.y()) * (at.x() - a.x());
        const int side = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
        // A point exactly on the line through an edge gives no side, so it neither accepts nor
        // rejects on that edge. A point touching every edge line is accepted.
        if (side == 0)
            continue;
        if (sign == 0)
            sign = side;
        else if (side != sign)
            return false;
    }
    return true;
}

void CalibrationModel::setEyeCentre(const QPoint &centre)
{
    // Only later samples and evaluations use the new centre; samples already collected keep their
    // old offsets.
    m_eyeCentre = centre;
    emit onModelChanged();
}

void CalibrationModel::setBreak(int index, int coordinate, double value)
{
    // Out-of-range indices or coordinates change nothing but still run typedByHand and its
    // signals.
    if (index >= 0 && index < m_breaks.size()) {
        if (coordinate == 0)
            m_breaks[index].setX(value);
        else if (coordinate == 1)
            m_breaks[index].setY(value);
    }
    typedByHand();
}

void CalibrationModel::setXCoefficient(int piece, int k, double value)
{
    if (piece >= 0 && piece < m_xCoefficients.size() && k >= 0 && k < m_xCoefficients[piece].size())
        m_xCoefficients[piece][k] = value;
    typedByHand();
}

void CalibrationModel::setYCoefficient(int piece, int k, double value)
{
    if (piece >= 0 && piece < m_yCoefficients.size() && k >= 0 && k < m_yCoefficients[piece].size())
        m_yCoefficients[piece][k] = value;
    typedByHand();
}

void CalibrationModel::typedByHand()
{
    // A model typed in is a model: it maps from now on, unless it is all
    // zeros (which would send every gaze to the picture's corner).
    bool anyCoefficient = false;
    // Both axes and all pieces are scanned, so a single nonzero coefficient anywhere marks the
    // model as fitted.
    for (const QVector<QVector<double>> *side : {&m_xCoefficients, &m_yCoefficients})
        for (const QVector<double> &piece : *side)
            for (double c : piece)
                anyCoefficient = anyCoefficient || c != 0.0;
    m_fitted = anyCoefficient;
    emit onModelChanged();
    emit coefficientsEdited();
}

// Registration under the qualified names lets string-based queued connections and QVariant resolve
// these types.
void registerCalibrationTypes()
{
    qRegisterMetaType<CalibrationModel::ModelType>("CalibrationModel::ModelType");
    qRegisterMetaType<CalibrationModel::PointSampleType>("CalibrationModel::PointSampleType");
    qRegisterMetaType<CalibrationModel::EnabledCoordinate>("CalibrationModel::EnabledCoordinate");
    qRegisterMetaType<TimedPosition>("TimedPosition");
    qRegisterMetaType<CalibrationSample>("CalibrationSample");
    qRegisterMetaType<CalibrationPoint>("CalibrationPoint");
}
