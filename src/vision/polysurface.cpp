/*
 * Fits each front coordinate as a polynomial in centred, scaled eye coordinates. fitExcept builds
 * the design matrix with terms and hands it to solveLeastSquares, which solves both coordinates in
 * one Householder pass. fit runs this on all points. leaveOneOutError refits once per point,
 * leaving that point out, and measures the miss at it. choose scores each form having at least two
 * fewer terms than there are points and picks the simplest one close to the best. Surface::map
 * must use the same centring and term order as the fit.
 */
#include "vision/polysurface.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace PolySurface {

namespace {

// Terms of a form at (u, v), in the order of Form's comment.
int terms(int form, double u, double v, double *out)
{
    // Each form's terms are a prefix of the next form's, so one function serves all four. Any
    // value other than the first three forms gets all ten terms.
    out[0] = 1;
    out[1] = u;
    out[2] = v;
    out[3] = u * v;
    if (form == FIRST_CROSS)
        return 4;
    out[4] = u * u;
    out[5] = v * v;
    if (form == SECOND)
        return 6;
    out[6] = u * u * v;
    out[7] = u * v * v;
    if (form == SECOND_CROSS)
        return 8;
    out[8] = u * u * u;
    out[9] = v * v * v;
    return 10;
}

// A column is dependent on the ones before it when its part left after them
// is this small against the largest column.
constexpr double kRankTolerance = 1e-10;

// Least squares A c = b for the two right-hand sides at once, by Householder
// reflections on A (rows x cols, row-major, changed). False when A has not
// full column rank.
bool solveLeastSquares(std::vector<double> &a, int rows, int cols, std::vector<double> &bx, std::vector<double> &by,
                       double *cx, double *cy)
{
    // The longest column sets the scale for the rank test, so the test does not depend on the
    // units of A. An all-zero A fails at once.
    double largest = 0;
    for (int j = 0; j < cols; ++j) {
        double norm = 0;
        for (int i = 0; i < rows; ++i)
            norm += a[i * cols + j] * a[i * cols + j];
        largest = std::max(largest, std::sqrt(norm));
    }
    if (!(largest > 0))
        return false;
    std::vector<double> diagonal(std::size_t(cols), 0.0);
    for (int k = 0; k < cols; ++k) {
        double norm = 0;
        for (int i = k; i < rows; ++i)
            norm += a[i * cols + k] * a[i * cols + k];
        norm = std::sqrt(norm);
        // Column k's part from row k down is what remains independent of the earlier columns. At
        // or under 1e-10 of the longest column, it counts as dependent. The negated test also
        // fails on a NaN norm.
        if (!(norm > kRankTolerance * largest))
            return false;
        // alpha takes the sign opposite to the diagonal entry, so subtracting it adds magnitudes
        // and v cannot cancel to near zero. vv is then at least 2 norm^2, so the division below is
        // defined.
        const double alpha = a[k * cols + k] > 0 ? -norm : norm;
        // v = x - alpha e1, kept in column k from row k on.
        a[k * cols + k] -= alpha;
        double vv = 0;
        for (int i = k; i < rows; ++i)
            vv += a[i * cols + k] * a[i * cols + k];
        // Applies the reflection I - 2 v v^T / v^T v, rows k on, to one vector given by an
        // accessor for its entries.
        const auto reflect = [&](auto &&at) {
            double dot = 0;
            for (int i = k; i < rows; ++i)
                dot += a[i * cols + k] * at(i);
            const double f = 2 * dot / vv;
            for (int i = k; i < rows; ++i)
                at(i) -= f * a[i * cols + k];
        };
        // Reflects the later columns and both right-hand sides. Column k is not reflected because
        // it now holds v; its reflected value, alpha, is kept in diagonal instead.
        for (int j = k + 1; j < cols; ++j)
            reflect([&](int i) -> double & { return a[i * cols + j]; });
        reflect([&](int i) -> double & { return bx[std::size_t(i)]; });
        reflect([&](int i) -> double & { return by[std::size_t(i)]; });
        diagonal[std::size_t(k)] = alpha;
    }
    // Back substitution with R: its diagonal in `diagonal`, above it in a.
    for (int k = cols - 1; k >= 0; --k) {
        // After the reflections, rows 0 to cols-1 of bx and by hold Q^T b. The remaining rows are
        // the residual and are not read.
        double sx = bx[std::size_t(k)], sy = by[std::size_t(k)];
        for (int j = k + 1; j < cols; ++j) {
            sx -= a[k * cols + j] * cx[j];
            sy -= a[k * cols + j] * cy[j];
        }
        cx[k] = sx / diagonal[std::size_t(k)];
        cy[k] = sy / diagonal[std::size_t(k)];
    }
    // Rejects coefficients that became NaN or infinite through overflow.
    for (int k = 0; k < cols; ++k)
        if (!std::isfinite(cx[k]) || !std::isfinite(cy[k]))
            return false;
    return true;
}

bool fitExcept(Form form, const std::vector<Correspondence> &points, std::size_t skipped, Surface *surface,
               QString *error)
{
    const int m = termCount(form);
    // A skipped index of points.size() or more leaves no point out; any other index removes one
    // point from the count.
    const int n = int(points.size()) - (skipped < points.size() ? 1 : 0);
    const auto say = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    // Fewer rows than terms cannot give full column rank, so this is reported before any work. For
    // example, SECOND with five points needs 6 and has 5 usable.
    if (n < m)
        return say(QStringLiteral("The %1 model needs at least %2 calibration points; %3 usable.")
                       .arg(formName(form))
                       .arg(m)
                       .arg(n));
    Surface s;
    // Starting the maxima at -max, not numeric_limits::min (the smallest positive double), makes
    // negative eye positions work.
    double minX = std::numeric_limits<double>::max(), maxX = -minX, minY = minX, maxY = -minX;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i == skipped)
            continue;
        const Correspondence &p = points[i];
        if (!std::isfinite(p.eyeX) || !std::isfinite(p.eyeY) || !std::isfinite(p.frontX) || !std::isfinite(p.frontY))
            return say(QStringLiteral("A calibration point holds no number."));
        minX = std::min(minX, p.eyeX);
        maxX = std::max(maxX, p.eyeX);
        minY = std::min(minY, p.eyeY);
        maxY = std::max(maxY, p.eyeY);
    }
    // These are the centre and half-range of the eye positions. x from 100 to 300 gives centre 200
    // and scale 100, so x = 250 becomes u = 0.5, and every u lies in -1..1.
    s.centreX = 0.5 * (minX + maxX);
    s.centreY = 0.5 * (minY + maxY);
    s.scaleX = 0.5 * (maxX - minX);
    s.scaleY = 0.5 * (maxY - minY);
    // A zero range on either axis would make the scaling divide by zero, so it is refused here.
    if (!(s.scaleX > 0) || !(s.scaleY > 0))
        return say(QStringLiteral("The eye did not move between the calibration points: no model can be fitted."));

    std::vector<double> a(static_cast<std::size_t>(n * m));
    std::vector<double> bx(static_cast<std::size_t>(n));
    std::vector<double> by(static_cast<std::size_t>(n));
    int row = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i == skipped)
            continue;
        const Correspondence &p = points[i];
        // Each row is written into its own slice of a, row-major with m columns, which is the
        // layout solveLeastSquares reads.
        terms(form, (p.eyeX - s.centreX) / s.scaleX, (p.eyeY - s.centreY) / s.scaleY, &a[std::size_t(row * m)]);
        bx[std::size_t(row)] = p.frontX;
        by[std::size_t(row)] = p.frontY;
        ++row;
    }
    if (!solveLeastSquares(a, n, m, bx, by, s.x.data(), s.y.data()))
        return say(QStringLiteral("The calibration points do not determine the %1 model (too few distinct eye "
                                  "positions).")
                       .arg(formName(form)));
    s.form = form;
    *surface = s;
    return true;
}

} // namespace

int termCount(Form form)
{
    switch (form) {
    // These counts must match what terms returns. Unknown values count as THIRD, as they do in
    // terms.
    case FIRST_CROSS: return 4;
    case SECOND: return 6;
    case SECOND_CROSS: return 8;
    case THIRD: default: return 10;
    }
}

QString formName(Form form)
{
    switch (form) {
    case FIRST_CROSS: return QStringLiteral("2-D first order");
    case SECOND: return QStringLiteral("2-D second order");
    case SECOND_CROSS: return QStringLiteral("2-D second order + cross");
    case THIRD: default: return QStringLiteral("2-D third order");
    }
}

QPointF Surface::map(double eyeX, double eyeY) const
{
    // An unfitted surface (form -1) maps every point to the origin.
    if (form < 0)
        return QPointF(0, 0);
    double t[maxTerms];
    // Uses the same centring and scaling as the fit, so the coefficients apply to the same u and
    // v.
    const int m = terms(form, (eyeX - centreX) / scaleX, (eyeY - centreY) / scaleY, t);
    double gx = 0, gy = 0;
    for (int k = 0; k < m; ++k) {
        gx += x[std::size_t(k)] * t[k];
        gy += y[std::size_t(k)] * t[k];
    }
    return QPointF(gx, gy);
}

bool fit(Form form, const std::vector<Correspondence> &points, Surface *surface, QString *error)
{
    Surface fitted;
    // Passing points.size() as the skipped index leaves no point out. The result goes through a
    // local, so surface may be null and is untouched on failure.
    if (!fitExcept(form, points, points.size(), &fitted, error))
        return false;
    if (surface)
        *surface = fitted;
    return true;
}

double leaveOneOutError(Form form, const std::vector<Correspondence> &points)
{
    if (points.empty())
        return -1;
    double sum = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        Surface without;
        // A single failing refit makes the whole error unusable, and it is reported as -1.
        if (!fitExcept(form, points, i, &without, nullptr))
            return -1;
        const QPointF g = without.map(points[i].eyeX, points[i].eyeY);
        const double dx = g.x() - points[i].frontX, dy = g.y() - points[i].frontY;
        sum += dx * dx + dy * dy;
    }
    // Root mean square over all points: misses of 3 and 4 pixels at two points give sqrt((9 + 16)
    // / 2) ≈ 3.54.
    return std::sqrt(sum / double(points.size()));
}

Choice choose(const std::vector<Correspondence> &points)
{
    Choice choice;
    const int n = int(points.size());
    for (int f = 0; f < formCount; ++f) {
        const Form form = Form(f);
        // A form needs at least two more points than terms, so each refit without one point still
        // has a spare. For example, six points allow only FIRST_CROSS (4 ≤ 4, while 6 > 4).
        if (termCount(form) > n - 2)
            continue;
        choice.errors[std::size_t(f)] = leaveOneOutError(form, points);
    }
    // The simplest form whose error is within 5% (or a hundredth of a pixel)
    // of the smallest: a form that contains the true one fits as well, and
    // its extra terms only follow the noise.
    double smallest = -1;
    // An error of -1 marks a form that was skipped or failed, and it is ignored.
    for (double e : choice.errors)
        if (e >= 0 && (smallest < 0 || e < smallest))
            smallest = e;
    for (int f = 0; f < formCount && smallest >= 0; ++f) {
        const double e = choice.errors[std::size_t(f)];
        // Example: errors 2.5, 2.08, 2.0 and 2.05 give a smallest of 2.0 and a bound of 2.11.
        // SECOND, the first form at or under that bound, is chosen.
        if (e >= 0 && e <= smallest * 1.05 + 0.01) {
            choice.form = f;
            choice.error = e;
            break;
        }
    }
    // No form was chosen: there are too few points for even FIRST_CROSS (six are needed), or every
    // form tried failed.
    if (choice.form < 0) {
        if (n < termCount(FIRST_CROSS) + 2)
            choice.message = QStringLiteral("The automatic model needs at least %1 calibration points; %2 usable.")
                                 .arg(termCount(FIRST_CROSS) + 2)
                                 .arg(n);
        else
            choice.message = QStringLiteral("The calibration points do not determine any model (too few distinct "
                                            "eye positions).");
    }
    return choice;
}

} // namespace PolySurface
