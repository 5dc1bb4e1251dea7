/*
 * Computes, formats and stores the figures of a calibration's validation. measureAccuracy reduces
 * each dwell to one robust target position from robustCentre and to the mean of its gaze. From
 * these it takes medians and maxima of the errors in pixels, in % of the front width and, through
 * a pinhole model, in degrees, plus the RMS of successive gaze steps. CalibrationAccuracy turns
 * the figures into summary lines and a JSON object, and CalibrationDetails wraps that object with
 * the fitted model's targets into the side-file document. Throughout, -1 marks a figure that was
 * not computed.
 */
#include "gaze/calibrationaccuracy.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {

// Takes its values by copy because nth_element reorders them, and returns -1 for an empty list.
// For an even count, the lower middle is the largest value nth_element left before mid: {4, 1, 3,
// 2} gives mid 2, upper 3, lower 2 and a median of 2.5.
double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(mid), values.end());
    const double upper = values[mid];
    if (values.size() % 2)
        return upper;
    const double lower = *std::max_element(values.begin(), values.begin() + std::ptrdiff_t(mid));
    return 0.5 * (lower + upper);
}

// Angle in degrees between the rays of two front pixels, a pinhole camera
// with its principal point at the picture's centre.
struct Rays
{
    // f is the focal length in pixels; 0 means no field of view was given.
    double cx = 0, cy = 0, f = 0;
    bool known() const { return f > 0; }
    double degrees(const QPointF &a, const QPointF &b) const
    {
        // Each pixel becomes the 3-D direction (x - cx, y - cy, f). With f = 500, the centre and a
        // pixel 500 px to its right give cos = 250000 / (500 x 707.1) = 0.707, which is 45°. The
        // clamp stops rounding past ±1 from making acos return NaN.
        const double ax = a.x() - cx, ay = a.y() - cy, bx = b.x() - cx, by = b.y() - cy;
        const double dot = ax * bx + ay * by + f * f;
        const double na = std::sqrt(ax * ax + ay * ay + f * f), nb = std::sqrt(bx * bx + by * by + f * f);
        return std::acos(std::clamp(dot / (na * nb), -1.0, 1.0)) * 180.0 / M_PI;
    }
};

QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

const QString kDot = QStringLiteral(" \u00b7 ");

} // namespace

QString CalibrationAccuracy::summary() const
{
    if (!isValid())
        return QStringLiteral("Not validated");
    QString line = QStringLiteral("Accuracy %1% of width (%2 px").arg(number(medianPct, 2), number(medianPx, 1));
    if (medianDeg >= 0)
        line += QStringLiteral(", %1\u00b0").arg(number(medianDeg, 2));
    line += QStringLiteral(") median, %1% largest").arg(number(maxPct, 2));
    line += kDot + QStringLiteral("precision %1 px").arg(number(precisionPx, 1));
    if (precisionDeg >= 0)
        line += QStringLiteral(" (%1\u00b0)").arg(number(precisionDeg, 2));
    line += QStringLiteral(" RMS");
    // withinOnePercent is stored as a share, so the count is recovered by rounding: a share of
    // 0.875 over 8 targets gives "7/8".
    const int within = int(std::lround(withinOnePercent * measured));
    line += kDot + QStringLiteral("%1/%2 targets within 1%").arg(within).arg(measured);
    if (measured < shown)
        line += QStringLiteral(" (%1 not seen)").arg(shown - measured);
    return line;
}

QString CalibrationAccuracy::shortSummary() const
{
    if (!isValid())
        return QString();
    QString text = QStringLiteral("%1% (max %2%)").arg(number(medianPct, 2), number(maxPct, 2));
    if (medianDeg >= 0)
        text += QStringLiteral(", %1\u00b0").arg(number(medianDeg, 2));
    return text;
}

QJsonObject CalibrationAccuracy::toJson() const
{
    QJsonObject json;
    json[QStringLiteral("shown")] = shown;
    json[QStringLiteral("measured")] = measured;
    json[QStringLiteral("frontWidth")] = frontWidth;
    json[QStringLiteral("medianPx")] = medianPx;
    json[QStringLiteral("maxPx")] = maxPx;
    json[QStringLiteral("medianPct")] = medianPct;
    json[QStringLiteral("maxPct")] = maxPct;
    json[QStringLiteral("medianDeg")] = medianDeg;
    json[QStringLiteral("maxDeg")] = maxDeg;
    json[QStringLiteral("precisionPx")] = precisionPx;
    json[QStringLiteral("precisionDeg")] = precisionDeg;
    json[QStringLiteral("withinOnePercent")] = withinOnePercent;
    json[QStringLiteral("model")] = model;
    QJsonArray list;
    // Each target becomes a five-number array: target x and y, gaze x and y, then the error.
    // fromJson reads this order and skips arrays of any other length.
    for (const Target &t : targets)
        list.append(QJsonArray{t.target.x(), t.target.y(), t.gaze.x(), t.gaze.y(), t.errorPx});
    json[QStringLiteral("targets")] = list;
    return json;
}

bool CalibrationAccuracy::fromJson(const QJsonObject &json, CalibrationAccuracy *out)
{
    // An object without these keys is rejected, including the empty object read when no accuracy
    // was stored.
    if (!json.contains(QStringLiteral("measured")) || !json.value(QStringLiteral("medianPx")).isDouble())
        return false;
    CalibrationAccuracy a;
    a.shown = json.value(QStringLiteral("shown")).toInt();
    a.measured = json.value(QStringLiteral("measured")).toInt();
    a.frontWidth = json.value(QStringLiteral("frontWidth")).toInt();
    // Missing figures fall back to -1, meaning not computed, and the share within 1% falls back to
    // 0.
    a.medianPx = json.value(QStringLiteral("medianPx")).toDouble(-1);
    a.maxPx = json.value(QStringLiteral("maxPx")).toDouble(-1);
    a.medianPct = json.value(QStringLiteral("medianPct")).toDouble(-1);
    a.maxPct = json.value(QStringLiteral("maxPct")).toDouble(-1);
    a.medianDeg = json.value(QStringLiteral("medianDeg")).toDouble(-1);
    a.maxDeg = json.value(QStringLiteral("maxDeg")).toDouble(-1);
    a.precisionPx = json.value(QStringLiteral("precisionPx")).toDouble(-1);
    a.precisionDeg = json.value(QStringLiteral("precisionDeg")).toDouble(-1);
    a.withinOnePercent = json.value(QStringLiteral("withinOnePercent")).toDouble(0);
    a.model = json.value(QStringLiteral("model")).toString();
    for (const QJsonValue &value : json.value(QStringLiteral("targets")).toArray()) {
        const QJsonArray t = value.toArray();
        if (t.size() != 5)
            continue;
        a.targets.append({QPointF(t[0].toDouble(), t[1].toDouble()), QPointF(t[2].toDouble(), t[3].toDouble()),
                          t[4].toDouble()});
    }
    // These checks run only after parsing, but `out` is written last, so a rejected object leaves
    // it untouched.
    if (a.measured < 0 || a.shown < a.measured)
        return false;
    *out = a;
    return true;
}

CalibrationAccuracy measureAccuracy(const std::vector<ValidationDwell> &dwells, int frontWidth, int frontHeight,
                                    double fieldOfViewDeg)
{
    CalibrationAccuracy a;
    a.shown = int(dwells.size());
    a.frontWidth = frontWidth;
    Rays rays;
    // Degrees are computed only for a field of view strictly between 0 and 180, where the tangent
    // is finite and positive. A picture 1280 px wide at 90° gives f = 640 / tan 45° = 640.
    if (fieldOfViewDeg > 0 && fieldOfViewDeg < 180 && frontWidth > 0) {
        rays.cx = 0.5 * frontWidth;
        rays.cy = 0.5 * frontHeight;
        rays.f = 0.5 * frontWidth / std::tan(0.5 * fieldOfViewDeg * M_PI / 180.0);
    }
    std::vector<double> errors, degrees;
    double stepSum = 0, stepDegSum = 0;
    long steps = 0;
    for (const ValidationDwell &dwell : dwells) {
        QPointF target;
        // A dwell counts only when it has gaze and at least one target finder position. The 2 px
        // floor keeps robustCentre from discarding close samples when they barely spread.
        if (dwell.gazes.empty() || !robustCentre(dwell.targets, 2.0, &target, nullptr, nullptr))
            continue;
        QPointF mean(0, 0);
        for (const QPointF &g : dwell.gazes)
            mean += g;
        mean /= double(dwell.gazes.size());
        const double error = std::hypot(mean.x() - target.x(), mean.y() - target.y());
        errors.push_back(error);
        if (rays.known())
            degrees.push_back(rays.degrees(mean, target));
        a.targets.append({target, mean, error});
        // Steps are taken only between successive samples of the same dwell, never across dwells,
        // but they are summed over all dwells. Gazes (0,0), (3,4), (3,4) add 25 and 0 over two
        // steps.
        for (std::size_t i = 1; i < dwell.gazes.size(); ++i) {
            const QPointF d = dwell.gazes[i] - dwell.gazes[i - 1];
            stepSum += d.x() * d.x() + d.y() * d.y();
            if (rays.known()) {
                const double deg = rays.degrees(dwell.gazes[i], dwell.gazes[i - 1]);
                stepDegSum += deg * deg;
            }
            ++steps;
        }
    }
    a.measured = int(errors.size());
    // With no measured target or no known width, the figures stay -1.
    if (errors.empty() || frontWidth <= 0)
        return a;
    a.medianPx = median(errors);
    a.maxPx = *std::max_element(errors.begin(), errors.end());
    a.medianPct = 100.0 * a.medianPx / frontWidth;
    a.maxPct = 100.0 * a.maxPx / frontWidth;
    if (rays.known()) {
        a.medianDeg = median(degrees);
        a.maxDeg = *std::max_element(degrees.begin(), degrees.end());
    }
    // The example above gives sqrt(25 / 2) = 3.54 px; the result is 0 when no dwell had two gaze
    // samples.
    a.precisionPx = steps > 0 ? std::sqrt(stepSum / double(steps)) : 0;
    if (rays.known())
        a.precisionDeg = steps > 0 ? std::sqrt(stepDegSum / double(steps)) : 0;
    // The threshold is inclusive: at 1280 px wide, an error of exactly 12.8 px counts.
    const double onePercent = 0.01 * frontWidth;
    a.withinOnePercent =
        double(std::count_if(errors.begin(), errors.end(), [onePercent](double e) { return e <= onePercent; })) /
        double(errors.size());
    return a;
}

// The first median is taken per axis, so it need not be one of the samples. 1.4826 times the
// median distance estimates the standard deviation for normally spread data, and the limit keeps
// three of those. At least half the samples lie within the median distance, which never exceeds
// the limit, so `near` is never empty. Identical samples give a median distance of 0, and `floor`
// keeps them all.
bool robustCentre(const std::vector<QPointF> &samples, double floor, QPointF *centre, int *kept, double *spread)
{
    if (samples.empty())
        return false;
    const auto medianOf = [](const std::vector<QPointF> &points) {
        std::vector<double> xs, ys;
        for (const QPointF &p : points) {
            xs.push_back(p.x());
            ys.push_back(p.y());
        }
        return QPointF(median(xs), median(ys));
    };
    const QPointF first = medianOf(samples);
    std::vector<double> distances;
    for (const QPointF &p : samples)
        distances.push_back(std::hypot(p.x() - first.x(), p.y() - first.y()));
    const double limit = std::max(3 * 1.4826 * median(distances), floor);
    std::vector<QPointF> near;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (distances[i] <= limit)
            near.push_back(samples[i]);
    const QPointF second = medianOf(near);
    if (centre)
        *centre = second;
    if (kept)
        *kept = int(near.size());
    if (spread) {
        std::vector<double> d;
        for (const QPointF &p : near)
            d.push_back(std::hypot(p.x() - second.x(), p.y() - second.y()));
        *spread = median(d);
    }
    return true;
}

QString CalibrationDetails::pathFor(const QString &id)
{
    // The path is relative to the working directory: id "7" gives Data/7_Ac.json.
    return QStringLiteral("Data/") + id + QStringLiteral("_Ac.json");
}

QByteArray CalibrationDetails::toJson() const
{
    QJsonObject json;
    json[QStringLiteral("modelType")] = modelType;
    json[QStringLiteral("chosenForm")] = chosenForm;
    json[QStringLiteral("leaveOneOutPx")] = leaveOneOutPx;
    QJsonArray list;
    for (const CalibrationTarget &t : targets) {
        QJsonObject o;
        o[QStringLiteral("id")] = t.id;
        o[QStringLiteral("eye")] = QJsonArray{t.eye.x(), t.eye.y()};
        o[QStringLiteral("front")] = QJsonArray{t.front.x(), t.front.y()};
        o[QStringLiteral("origin")] = QJsonArray{t.origin.x(), t.origin.y()};
        o[QStringLiteral("samples")] = t.samples;
        o[QStringLiteral("spread")] = t.spread;
        o[QStringLiteral("enabled")] = t.enabled;
        list.append(o);
    }
    json[QStringLiteral("targets")] = list;
    // The accuracy key is left out when there is no accuracy, and fromJson reads that back as
    // hasAccuracy false.
    if (hasAccuracy)
        json[QStringLiteral("accuracy")] = accuracy.toJson();
    return QJsonDocument(json).toJson(QJsonDocument::Indented);
}

bool CalibrationDetails::fromJson(const QByteArray &bytes, CalibrationDetails *out)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject json = document.object();
    // The model type is the one required field. It must be a number and a type CalibrationModel
    // knows, or the whole document is rejected.
    if (!json.value(QStringLiteral("modelType")).isDouble())
        return false;
    CalibrationDetails d;
    d.modelType = json.value(QStringLiteral("modelType")).toInt();
    if (!CalibrationModel::isKnownType(d.modelType))
        return false;
    d.chosenForm = json.value(QStringLiteral("chosenForm")).toInt(-1);
    d.leaveOneOutPx = json.value(QStringLiteral("leaveOneOutPx")).toDouble(-1);
    for (const QJsonValue &value : json.value(QStringLiteral("targets")).toArray()) {
        const QJsonObject o = value.toObject();
        const QJsonArray eye = o.value(QStringLiteral("eye")).toArray();
        const QJsonArray front = o.value(QStringLiteral("front")).toArray();
        const QJsonArray origin = o.value(QStringLiteral("origin")).toArray();
        // A target needs two numbers for each of eye and front. origin is optional and keeps its
        // default when it is not a pair, and enabled defaults to true when absent.
        if (eye.size() != 2 || front.size() != 2 || !eye[0].isDouble() || !eye[1].isDouble() || !front[0].isDouble()
            || !front[1].isDouble())
            continue;
        CalibrationTarget t;
        t.id = o.value(QStringLiteral("id")).toInt();
        t.eye = QPointF(eye[0].toDouble(), eye[1].toDouble());
        t.front = QPointF(front[0].toDouble(), front[1].toDouble());
        if (origin.size() == 2)
            t.origin = QPoint(origin[0].toInt(), origin[1].toInt());
        t.samples = o.value(QStringLiteral("samples")).toInt();
        t.spread = o.value(QStringLiteral("spread")).toDouble();
        t.enabled = o.value(QStringLiteral("enabled")).toBool(true);
        d.targets.append(t);
    }
    // An absent accuracy reads as an empty object, so fromJson fails; hasAccuracy becomes false
    // and d.accuracy keeps its defaults.
    d.hasAccuracy = CalibrationAccuracy::fromJson(json.value(QStringLiteral("accuracy")).toObject(), &d.accuracy);
    *out = d;
    return true;
}
