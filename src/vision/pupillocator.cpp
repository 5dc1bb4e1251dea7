/*
 * Finds the pupil in an infrared eye image and turns it into a time-stamped eye record with a
 * confidence and a seen decision. A search takes the given zone or, without one, an automatic band
 * of the picture, shrinks it, lets strong gradients vote for the dark centre they point away from,
 * and grows the vote peak into a blob. It then thresholds a mask around that blob, picks a contour
 * and fits an ellipse to decide open or closed. Wide frames are searched in a reduced copy whose
 * result is mapped back and whose outline is fitted again on full-resolution rays. The methods
 * pass the last search's region, vote, reduction and images through members that each search
 * overwrites, and the failure path rebuilds a closed eye from whatever region and vote were
 * reached.
 */
#include "vision/pupillocator.h"
#include "vision/logging.h"

#include "vision/glintfilter.h"

#include <QDebug>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>

namespace {

// Votes reach this far from a gradient pixel, in reduced pixels (100 / scale).
int voteReach(int scale)
{
    // Integer division: a scale of 3 gives 33, a scale of 4 gives 25.
    return 100 / scale;
}

// Votes of one gradient pixel (x, y) for the candidates (first..last, y - dy)
// of one row. A candidate gets a vote when d = dx gx + dy gy > 0, with
// dx = x - cx. The computed d is monotonic in cx (rounding is monotonic), so
// the voting candidates are one run at an end of the row: find it, then add
// the votes in a loop without branches that the compiler can vectorise.
void voteAlongRow(double *__restrict acc, const double *__restrict weight, int first, int last, int x, int dy,
                  double gx, double gy)
{
    // yPart is the row's fixed share of d; dy2 is the squared row distance used in every vote's
    // denominator.
    const double yPart = dy * gy, dy2 = double(dy * dy);
    const auto d = [&](int cx) { return double(x - cx) * gx + yPart; };
    // d(cx) > 0 where cx < x + yPart / gx: start from that estimate and let
    // the exact d settle the ends of the run.
    int from = first, to = last;
    // gx > 0: d falls as cx rises, so the voters run from first up to `to`. Example: x = 10, gx =
    // 0.5, dy gy = 1 gives edge 12; d(12) = 0 fails and d(11) = 0.5 passes, so to = 11.
    if (gx > 0) {
        const double edge = x + yPart / gx;
        // Clamping before the cast keeps an edge far outside the row from overflowing int; first -
        // 1 stands for an empty run.
        to = edge < first ? first - 1 : (edge > last ? last : int(edge));
        // These two loops correct the truncated estimate against the exact d, moving the end
        // inward or outward as needed.
        while (to >= first && !(d(to) > 0))
            --to;
        while (to < last && d(to + 1) > 0)
            ++to;
    } else if (gx < 0) {
        // gx < 0: d rises with cx, so the voters run from `from` up to last.
        const double edge = x + yPart / gx;
        from = edge > last ? last + 1 : (edge < first ? first : int(edge));
        while (from <= last && !(d(from) > 0))
            ++from;
        while (from > first && d(from - 1) > 0)
            --from;
    } else if (!(yPart > 0)) {
        return;
    }
    // v squared over the squared distance is the squared cosine between displacement and gradient,
    // scaled by the candidate's darkness weight; an empty run (to < from) adds nothing.
    for (int cx = from; cx <= to; ++cx) {
        const double dx = double(x - cx);
        const double v = dx * gx + yPart;
        acc[cx] += v * v * weight[cx] / (dx * dx + dy2);
    }
}

// 64-bit, so squaring large pixel offsets cannot overflow int.
long long squaredDistance(cv::Point a, cv::Point b)
{
    const long long dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

int truncatedDistance(cv::Point a, cv::Point b)
{
    // Rounds toward zero: points (3, 4) apart give 5, points (1, 1) apart give 1.
    return int(std::sqrt(double(squaredDistance(a, b))));
}

// Rays along which the outline of a reduced search is fitted again.
constexpr int kRefinePoints = 48;

// Bilinear grey value at (x, y), or -1 outside the image.
double bilinear(const cv::Mat &image, double x, double y)
{
    // The 1.001 margin keeps ix + 1 and iy + 1 inside the image. A real sample is never below 0,
    // so -1 lets callers reject it. Reads 8-bit single-channel images only.
    if (!(x >= 0 && y >= 0 && x <= image.cols - 1.001 && y <= image.rows - 1.001))
        return -1.0;
    const int ix = int(x), iy = int(y);
    const double fx = x - ix, fy = y - iy;
    const uchar *row0 = image.ptr<uchar>(iy), *row1 = image.ptr<uchar>(iy + 1);
    return (row0[ix] * (1 - fx) + row0[ix + 1] * fx) * (1 - fy) + (row1[ix] * (1 - fx) + row1[ix + 1] * fx) * fy;
}

// On rays from the ellipse's centre, the strongest dark-to-bright step (at
// least 10 grey levels across a pixel) within `reach` of the outline, to a
// quarter pixel. Rays whose outline point lies on a glint are left out: a
// glint's own edge is no outline.
std::vector<cv::Point2f> outlinePoints(const cv::Mat &region, const cv::RotatedRect &e, double reach,
                                       const std::vector<cv::RotatedRect> &glints)
{
    std::vector<cv::Point2f> edge;
    // Half axes; an ellipse 2 pixels or less across yields no points.
    const double a = e.size.width / 2.0, b = e.size.height / 2.0;
    if (!(a > 1) || !(b > 1))
        return edge;
    const double angle = e.angle * M_PI / 180.0, ca = std::cos(angle), sa = std::sin(angle);
    edge.reserve(kRefinePoints);
    for (int k = 0; k < kRefinePoints; ++k) {
        // theta is the ellipse's parameter angle, not the polar angle: each ray passes through the
        // outline point (ex, ey) rotated by the ellipse's angle.
        const double theta = 2 * M_PI * k / kRefinePoints;
        const double ex = a * std::cos(theta), ey = b * std::sin(theta);
        const double px = ex * ca - ey * sa, py = ex * sa + ey * ca;
        const double length = std::hypot(px, py);
        const double ux = px / length, uy = py / length;
        const double ox = e.center.x + px, oy = e.center.y + py;
        bool onGlint = false;
        for (const cv::RotatedRect &g : glints) {
            // A ray is dropped when its outline point lies within any glint's half longer axis
            // plus the search reach.
            const double margin = std::max(g.size.width, g.size.height) / 2.0 + reach;
            onGlint = onGlint || std::hypot(ox - g.center.x, oy - g.center.y) < margin;
        }
        if (onGlint)
            continue;
        // best starts at 10, so only steps strictly above 10 grey levels count. At each
        // quarter-pixel position the step is the sample half a pixel outward minus the one half a
        // pixel inward.
        double best = 10, bestT = 0;
        bool found = false;
        for (double t = -reach; t <= reach; t += 0.25) {
            const double x = ox + t * ux, y = oy + t * uy;
            const double inside = bilinear(region, x - 0.5 * ux, y - 0.5 * uy);
            const double outside = bilinear(region, x + 0.5 * ux, y + 0.5 * uy);
            if (inside >= 0 && outside >= 0 && outside - inside > best) {
                best = outside - inside;
                bestT = t;
                found = true;
            }
        }
        // Rays without a step, or sampling outside the image, add no point, so the result can hold
        // fewer than 48 points.
        if (found)
            edge.emplace_back(float(ox + bestT * ux), float(oy + bestT * uy));
    }
    return edge;
}

// An ellipse through the points, fitted again without those far off the
// first fit (a lid or lashes across the outline).
cv::RotatedRect robustEllipse(const std::vector<cv::Point2f> &points)
{
    // The only caller passes at least 24 points, above the five fitEllipse needs.
    const cv::RotatedRect first = cv::fitEllipse(points);
    const double a = first.size.width / 2.0, b = first.size.height / 2.0;
    if (!(a > 0) || !(b > 0))
        return first;
    const double angle = first.angle * M_PI / 180.0, c = std::cos(angle), s = std::sin(angle);
    std::vector<double> residual(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const double dx = points[i].x - first.center.x, dy = points[i].y - first.center.y;
        // rho is the point's normalised radius in the ellipse's axes (1 on the outline); the
        // residual is the radial gap to the outline along the ray from the centre, dist (rho - 1)
        // / rho.
        const double rho = std::hypot((dx * c + dy * s) / a, (-dx * s + dy * c) / b);
        residual[i] = std::abs(rho - 1) * std::hypot(dx, dy) / std::max(rho, 1e-9);
    }
    std::vector<double> sorted = residual;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    // The limit is 2.5 times the median residual and at least half a pixel. Example: a median of
    // 0.8 gives a limit of 2.0 pixels.
    const double limit = std::max(0.5, 2.5 * sorted[sorted.size() / 2]);
    std::vector<cv::Point2f> kept;
    for (size_t i = 0; i < points.size(); ++i)
        if (residual[i] <= limit)
            kept.push_back(points[i]);
    // Refits only when something was dropped and six or more points remain; otherwise the first
    // fit stands.
    return kept.size() >= 6 && kept.size() < points.size() ? cv::fitEllipse(kept) : first;
}

} // namespace

PupilLocator::PupilLocator() = default;

cv::Rect PupilLocator::clipZone(const cv::Rect &zone, const cv::Size &frame)
{
    // Returns an empty rect for a zone without area or one wholly outside the frame; the search
    // then treats it as no zone.
    if (zone.width <= 0 || zone.height <= 0)
        return cv::Rect();
    const cv::Rect inside = zone & cv::Rect(cv::Point(0, 0), frame);
    return inside.empty() ? cv::Rect() : inside;
}

// Returns the eye in frame pixels, rated on the region image actually searched (full resolution
// even for reduced searches) and judged by the rater. On any exception the eye is a closed
// fallback that is neither rated nor judged.
Visage_::Eye PupilLocator::search(const cv::Mat &frame, const cv::Rect &zone, Yx::time_stamp stamp)
{
    // What this search gets to: the region, then the vote (a failed search
    // reports the closed eye of what it reached).
    m_roi = cv::Rect();
    // Reset first, so that a failure before the region is chosen falls back on an empty region and
    // vote, not on the previous search's.
    m_vote = CentreVote();
    m_reduction = 1.0;
    try {
        const PupilFit fit = find(frame, zone);
        Visage_::Eye eye = eyeFromFit(fit, stamp);
        const cv::Mat &region = regionImage();
        eye.confidence = m_confidence.rate(fit, region);
        // NaN for an empty region tells judge the brightness is unknown, so a read between the
        // shares is not seen.
        const double brightness = region.empty() ? std::numeric_limits<double>::quiet_NaN() : cv::mean(region)[0];
        eye.valid = m_confidence.judge(eye.closed, eye.confidence, brightness);
        return eye;
    } catch (const cv::Exception &e) {
        qCWarning(lcVision).noquote() << "Pupil search failed:" << QString::fromStdString(e.err).simplified();
    } catch (const std::exception &e) {
        qCWarning(lcVision).noquote() << "Pupil search failed:" << e.what();
    } catch (...) {
        qCWarning(lcVision) << "Pupil search failed.";
    }
    const PupilFit failed = fallback(m_roi, m_vote);
    // Only the reduced path leaves m_reduction above 1; its fallback is then mapped to frame
    // pixels like a normal reduced result.
    return eyeFromFit(m_reduction > 1 ? enlarged(failed) : failed, stamp);
}

PupilFit PupilLocator::find(const cv::Mat &frame, const cv::Rect &zone)
{
    m_reduction = 1.0;
    const cv::Rect inside = clipZone(zone, frame.size());
    // The zone is already clipped; in either path an empty one leads to the automatic region.
    if (m_reduceLarge && frame.cols > largeWidth)
        return locateReduced(frame, inside);
    cv::Mat grey;
    if (frame.channels() == 1)
        grey = frame;
    else
        cv::cvtColor(frame, grey, cv::COLOR_RGB2GRAY);
    return locate(grey, inside);
}

const cv::Mat &PupilLocator::regionImage() const
{
    // m_fullRegion at frame resolution for reduced searches, else the clone of the searched
    // region; the reference holds until the next search.
    return m_reduction > 1 ? m_fullRegion : m_roiImage;
}

PupilFit PupilLocator::locateReduced(const cv::Mat &frame, const cv::Rect &zone)
{
    // Only the zone (or the whole picture for the automatic region) is made
    // grey and reduced; the region's grey pixels at full resolution are then
    // a part of that grey picture.
    m_reduction = double(frame.cols) / reducedWidth;
    m_part = zone.empty() ? cv::Rect(cv::Point(0, 0), frame.size()) : zone;
    if (frame.channels() == 1)
        m_partGrey = frame(m_part);
    else
        cv::cvtColor(frame(m_part), m_partGrey, cv::COLOR_RGB2GRAY);
    const double inverse = 1.0 / m_reduction;
    cv::resize(m_partGrey, m_reduced, cv::Size(), inverse, inverse, cv::INTER_AREA);
    // The empty zone makes locate pick the automatic region inside the reduced part, even when a
    // zone was given.
    const PupilFit small = locate(m_reduced, cv::Rect());
    PupilFit fit = enlarged(small);
    // The full-resolution region is cut from the part's grey picture, so the rectangle is shifted
    // from frame to part coordinates.
    m_fullRegion = m_partGrey(fit.roi - m_part.tl());
    // Closed fits keep their mapped ellipse; only an open pupil's outline is fitted again.
    if (!fit.closed)
        refineOutline(m_fullRegion, &fit);
    // Until here the region and the vote are the reduced copy's, as the
    // closed eye of a failed search expects them.
    m_roi = fit.roi;
    return fit;
}

PupilFit PupilLocator::enlarged(const PupilFit &small) const
{
    // A reduced pixel p covers the picture's pixels around
    // origin + (p + 0.5) f - 0.5, the origin being the reduced part's corner.
    const double f = m_reduction;
    const cv::Point origin = m_part.tl();
    const cv::Rect &r = small.roi;
    // Corners are floored and ceiled so the enlarged region covers every picture pixel of the
    // reduced one; the intersection keeps it inside the part.
    const int x0 = origin.x + int(std::floor(r.x * f)), y0 = origin.y + int(std::floor(r.y * f));
    const int x1 = origin.x + int(std::ceil(r.br().x * f)), y1 = origin.y + int(std::ceil(r.br().y * f));
    const cv::Rect roi = cv::Rect(x0, y0, x1 - x0, y1 - y0) & m_part;
    // Adds the small region's corner, takes the reduced pixel's centre in picture pixels, adds the
    // part's corner and subtracts the new corner. Example: f = 2, origin (100, 50), r.x = 10, p.x
    // = 3 give roi.x = 120 and x = 100 + 13.5 * 2 - 0.5 - 120 = 6.5.
    const auto map = [&](cv::Point2f p) {
        return cv::Point2f(float(origin.x + (p.x + r.x + 0.5) * f - 0.5 - roi.x),
                           float(origin.y + (p.y + r.y + 0.5) * f - 0.5 - roi.y));
    };
    const auto mapEllipse = [&](const cv::RotatedRect &e) {
        return cv::RotatedRect(map(e.center), cv::Size2f(float(e.size.width * f), float(e.size.height * f)), e.angle);
    };
    PupilFit fit = small;
    fit.roi = roi;
    fit.ellipse = mapEllipse(small.ellipse);
    for (cv::Point &p : fit.contour) {
        const cv::Point2f q = map(cv::Point2f(float(p.x), float(p.y)));
        // Contour points are rounded back to whole pixels, unlike the ellipse, which keeps
        // sub-pixel values.
        p = cv::Point(int(std::lrint(q.x)), int(std::lrint(q.y)));
    }
    for (cv::RotatedRect &g : fit.glints)
        g = mapEllipse(g);
    return fit;
}

void PupilLocator::refineOutline(const cv::Mat &region, PupilFit *fit) const
{
    // Twice: the outline found near the ellipse within the reduction's
    // uncertainty, then near that outline's own ellipse. The result replaces
    // the mapped ellipse only when it agrees with it.
    const cv::RotatedRect mapped = fit->ellipse;
    cv::RotatedRect refined = mapped;
    // The first pass searches 4 reduced pixels either side of the mapped ellipse, the second 1
    // either side of the first pass's ellipse.
    for (double reach : {4.0 * m_reduction, 1.0 * m_reduction}) {
        const std::vector<cv::Point2f> edge = outlinePoints(region, refined, reach, fit->glints);
        if (int(edge.size()) < kRefinePoints / 2)
            return; // too little of the outline is an edge (lids, glints): keep the mapped fit
        refined = robustEllipse(edge);
        if (!(refined.size.width > 0 && refined.size.height > 0))
            return;
    }
    const double moved = std::hypot(refined.center.x - mapped.center.x, refined.center.y - mapped.center.y);
    const double longer = std::max(mapped.size.width, mapped.size.height);
    const double refinedLonger = std::max(refined.size.width, refined.size.height);
    // Example, f = 3: the refined centre may move up to 6 pixels, and a longer axis of 40 may
    // become anything from 32 to 48.
    if (moved <= 2 * m_reduction && std::abs(refinedLonger - longer) <= 0.2 * longer)
        fit->ellipse = refined;
}

PupilFit PupilLocator::locate(const cv::Mat &image, const cv::Rect &zone)
{
    // L1: one channel.
    cv::Mat grey;
    if (image.channels() > 1)
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    else
        grey = image;

    // L2: the region, whole multiples of the scale.
    cv::Rect region;
    // A zone with area is trimmed at right and bottom to whole multiples of m_scale.
    if (zone.width * zone.height > 0) {
        region = zone;
        region.width -= region.width % m_scale;
        region.height -= region.height % m_scale;
    } else {
        region = automaticRegion(grey);
    }
    m_roi = region;

    // L3 to L7: the dark centre voted on the reduced image, the region around
    // it, and the working radius.
    const bool reducible = region.width >= m_scale && region.height >= m_scale;
    const CentreVote vote = reducible ? voteForCentre(grey(region)) : CentreVote();
    m_vote = vote;
    if (!reducible)
        return fallback(region, vote); // nothing left to reduce
    // p1 is the vote peak and p2 the grown blob's centroid, both back in region pixels.
    const cv::Point p1 = vote.peak * m_scale;
    const cv::Point p2(int(std::lrint(m_scale * vote.centroid.x)), int(std::lrint(m_scale * vote.centroid.y)));
    const int r = vote.radius;

    // L8: a mask around the dark-weighted centre.
    const int cols = m_roiImage.cols, rows = m_roiImage.rows;
    cv::Mat mask = cv::Mat::zeros(rows, cols, CV_8UC1);
    {
        // D is the working diameter widened by the gap between peak and centroid. Example: r = 20
        // and the two 6 apart give d = 3, D = 46 and a box of about 60 by 51.
        const cv::Point m((p1.x + p2.x) / 2, (p1.y + p2.y) / 2);
        const int d = std::max(truncatedDistance(m, p1), truncatedDistance(m, p2));
        const float D = 2.f * float(r + d);
        const double wide = 1.3 * D, high = 1.1 * D;
        int boxW = int(std::lrint(wide)), boxH = int(std::lrint(high));
        int x0 = std::max(0, m.x - int(wide) / 2);
        int y0 = std::max(0, m.y - int(high) / 2);
        // The box is cut to end before the last column and row; a negative size leaves the mask
        // all zero.
        if (x0 + boxW > cols - 1)
            boxW = cols - x0 - 1;
        if (y0 + boxH > rows - 1)
            boxH = rows - y0 - 1;
        if (boxW >= 0 && boxH >= 0) {
            // Only pixels at or below the box's mean grey count, weighted by (255 - grey) / 255;
            // the tiny start weight keeps the division defined and puts the centre at the box
            // corner when the box has no area.
            double sumW = 1e-7, sumX = 0, sumY = 0;
            if (boxW > 0 && boxH > 0) {
                const cv::Mat box = m_roiImage(cv::Rect(x0, y0, boxW, boxH));
                const int level = int(cv::mean(box)[0]);
                for (int row = 0; row < boxH; ++row) {
                    const uchar *p = box.ptr<uchar>(row);
                    for (int col = 0; col < boxW; ++col) {
                        if (p[col] > level)
                            continue;
                        const double w = (255 - p[col]) / 255.0;
                        sumW += w;
                        sumX += w * col;
                        sumY += w * row;
                    }
                }
            }
            const cv::Point2f dark(float(x0 + sumX / sumW), float(y0 + sumY / sumW));
            // RotatedRect sizes are full axes, so the mask ellipse has the box's size, centred on
            // the dark centroid rather than on m.
            cv::ellipse(mask, cv::RotatedRect(dark, cv::Size2f(float(wide), float(high)), 0), cv::Scalar(255),
                        cv::FILLED, cv::LINE_8);
        }
    }

    // L9: glints, and the mask opened over those that touch the pupil.
    cv::Mat masked;
    cv::bitwise_and(m_roiImage, mask, masked);
    PupilFit fit;
    fit.roi = region;
    fit.glints = GlintFilter::findGlints(masked, 0.8);
    GlintFilter::widenMask(mask, fit.glints, p1, p2, r);

    // L10: the pupil threshold and the pupil image.
    cv::bitwise_and(m_roiImage, mask, masked);
    // Rays are cast from the centroid p2 inside the mask; a threshold of 0 leaves the pupil image
    // empty, as no grey is below 0.
    const int level = pupilThreshold(masked, mask, p2);
    cv::Mat pupil = cv::Mat::zeros(rows, cols, CV_8UC1);
    for (int row = 0; row < rows; ++row) {
        const uchar *v = masked.ptr<uchar>(row);
        const uchar *k = mask.ptr<uchar>(row);
        uchar *out = pupil.ptr<uchar>(row);
        for (int col = 0; col < cols; ++col)
            if (k[col] != 0 && v[col] < level)
                out[col] = 255;
    }

    // L11: the pupil contour.
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(pupil, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    // Contours under ten points are never chosen, so a chosen contour always passes the size test
    // below.
    const int chosen = chooseContour(contours, p2, pupil.size());
    if (chosen >= 0)
        fit.contour = contours[size_t(chosen)];

    // L12: ellipse and closed decision.
    bool fitted = false;
    if (fit.contour.size() >= 7) {
        const cv::RotatedRect e = cv::fitEllipse(fit.contour);
        if (e.size.width * e.size.height > 0) {
            fitted = true;
            fit.ellipse = e;
            const float a = e.size.width / 2, b = e.size.height / 2;
            // a is half the width and b half the height; for example a = 3, b = 5 give sqrt(1 -
            // 9/25) = 0.8.
            fit.eccentricity = std::sqrt(1 - (a * a) / (b * b));
            std::vector<cv::Point> hull;
            cv::convexHull(fit.contour, hull);
            const double area = cv::contourArea(fit.contour);
            const double hullArea = cv::contourArea(hull);
            // A contour without area counts as solid; a hull without area around a contour with
            // area gives infinite solidity, which closedShape never counts as low.
            if (hullArea < 1e-7)
                fit.solidity = area < 1e-7 ? 1.f : std::numeric_limits<float>::infinity();
            else
                fit.solidity = float(area / hullArea);
            fit.closed = closedShape(fit.eccentricity, fit.solidity);
        }
    }
    // Without an ellipse the closed fallback replaces the fit but keeps the contour and glints
    // found, so eyeFromFit still places the glint.
    if (!fitted) {
        const std::vector<cv::Point> contour = std::move(fit.contour);
        const std::vector<cv::RotatedRect> glints = std::move(fit.glints);
        fit = fallback(region, vote);
        fit.contour = contour;
        fit.glints = glints;
    }
    // L13: glints are already in place; the region is the one searched.
    fit.roi = region;
    return fit;
}

PupilFit PupilLocator::fallback(const cv::Rect &roi, const CentreVote &vote) const
{
    PupilFit fit;
    fit.roi = roi;
    // A closed circle at the blob's centroid in region pixels, 0.9 times the working radius
    // across.
    const float side = 0.9f * float(vote.radius);
    fit.ellipse =
        cv::RotatedRect(cv::Point2f(m_scale * vote.centroid.x, m_scale * vote.centroid.y), cv::Size2f(side, side), 0);
    fit.eccentricity = 0;
    fit.solidity = 1;
    fit.closed = true;
    return fit;
}

CentreVote PupilLocator::voteForCentre(const cv::Mat &region)
{
    // The clone outlives the caller's view; the mask and threshold steps read it at region
    // resolution.
    m_roiImage = region.clone();
    reduce();
    computeGradients();
    accumulateVotes();
    CentreVote vote = growRegion();
    // L7: the working radius, back at full resolution.
    vote.radius = int(std::sqrt(double(vote.count)) * 1.2 * m_scale);
    return vote;
}

void PupilLocator::reduce()
{
    cv::resize(m_roiImage, m_small, cv::Size(), m_inverseScale, m_inverseScale, cv::INTER_LINEAR);
    // These buffers are reallocated zeroed only when the reduced size changes. Their border rows
    // and columns are never written, so they stay zero: border pixels neither vote nor weigh.
    if (m_small.size() != m_smallSize) {
        m_gradientX = cv::Mat::zeros(m_small.size(), CV_64F);
        m_gradientY = cv::Mat::zeros(m_small.size(), CV_64F);
        m_magnitude = cv::Mat::zeros(m_small.size(), CV_64F);
        m_weight = cv::Mat::zeros(m_small.size(), CV_64F);
        m_smallSize = m_small.size();
    }
    // Votes are summed into the accumulator, so it is cleared on every search.
    m_accumulator = cv::Mat::zeros(m_small.size(), CV_64F);
}

void PupilLocator::computeGradients()
{
    const int width = m_small.cols, height = m_small.rows;
    for (int y = 1; y <= height - 2; ++y) {
        const uchar *up = m_small.ptr<uchar>(y - 1);
        const uchar *row = m_small.ptr<uchar>(y);
        const uchar *down = m_small.ptr<uchar>(y + 1);
        double *gx = m_gradientX.ptr<double>(y);
        double *gy = m_gradientY.ptr<double>(y);
        double *mag = m_magnitude.ptr<double>(y);
        double *weight = m_weight.ptr<double>(y);
        for (int x = 1; x <= width - 2; ++x) {
            // Central differences. The 0.001 added to the magnitude makes a flat pixel's direction
            // zero instead of dividing by zero.
            const double dx = (int(row[x + 1]) - int(row[x - 1])) * 0.5;
            const double dy = (int(down[x]) - int(up[x])) * 0.5;
            const double m = std::sqrt(dx * dx + dy * dy);
            mag[x] = m;
            gx[x] = dx / (m + 0.001);
            gy[x] = dy / (m + 0.001);
            // Darker candidates weigh more: grey 0 weighs 2560, grey 255 weighs 10.
            weight[x] = 10.0 * (256 - row[x]);
        }
    }
}

void PupilLocator::accumulateVotes()
{
    // Each strong gradient votes for the darker pixels it points away from;
    // only candidate rows within reach of the gradient pixel are visited.
    const int width = m_small.cols, height = m_small.rows;
    const int reach = voteReach(m_scale);
    // Only gradients at least 2.1 times the mean magnitude vote; the mean includes the zero
    // border.
    const double floor = 2.1 * cv::mean(m_magnitude)[0];
    for (int y = 1; y <= height - 2; ++y) {
        const double *mag = m_magnitude.ptr<double>(y);
        const double *gxRow = m_gradientX.ptr<double>(y);
        const double *gyRow = m_gradientY.ptr<double>(y);
        for (int x = 1; x <= width - 2; ++x) {
            if (mag[x] < floor)
                continue;
            const double gx = gxRow[x], gy = gyRow[x];
            if (gx == 0 && gy == 0)
                continue; // every product below would be 0
            const int cyFirst = std::max(1, y - reach), cyLast = std::min(height - 1, y + reach);
            // The candidate window spans reach each way around (x, y), cut at the image's sides.
            const int cxFirst = std::max(1, x - reach), cxLast = std::min(width - 2, x + reach);
            for (int cy = cyFirst; cy <= cyLast; ++cy) {
                const int dy = y - cy;
                const double *weight = m_weight.ptr<double>(cy);
                double *acc = m_accumulator.ptr<double>(cy);
                if (dy == 0) {
                    // The gradient pixel itself is no candidate.
                    voteAlongRow(acc, weight, cxFirst, x - 1, x, 0, gx, gy);
                    voteAlongRow(acc, weight, x + 1, cxLast, x, 0, gx, gy);
                } else {
                    voteAlongRow(acc, weight, cxFirst, cxLast, x, dy, gx, gy);
                }
            }
        }
    }
}

CentreVote PupilLocator::growRegion()
{
    const int width = m_accumulator.cols, height = m_accumulator.rows;
    CentreVote vote;
    double maximum = 0;
    // The strongest cell seeds the blob, which takes every 4-connected cell above 80% of it.
    cv::minMaxLoc(m_accumulator, nullptr, &maximum, nullptr, &vote.peak);
    const double floor = 0.8 * maximum;

    // Member buffers reused between searches; every cell starts unvisited.
    m_visited.assign(size_t(width) * size_t(height), 0);
    m_stack.clear();
    const auto push = [&](int x, int y) {
        unsigned char &seen = m_visited[size_t(y) * size_t(width) + size_t(x)];
        if (!seen) {
            seen = 1;
            m_stack.emplace_back(x, y);
        }
    };
    long long sumX = 0, sumY = 0;
    int n = 0;
    push(vote.peak.x, vote.peak.y);
    while (!m_stack.empty()) {
        const cv::Point p = m_stack.back();
        m_stack.pop_back();
        // A cell is marked when pushed, so each is tested once. With no votes the maximum is 0,
        // the peak fails, and count is 0 with a (0, 0) centroid.
        if (!(m_accumulator.at<double>(p.y, p.x) > floor))
            continue; // rejected, and marked so that it is never looked at again
        sumX += p.x;
        sumY += p.y;
        ++n;
        // These bounds keep x from 1 to width - 1 and y from 1 to height - 1; row and column 0 are
        // never entered.
        if (p.x >= 2)
            push(p.x - 1, p.y);
        if (p.x <= width - 2)
            push(p.x + 1, p.y);
        if (p.y >= 2)
            push(p.x, p.y - 1);
        if (p.y <= height - 2)
            push(p.x, p.y + 1);
    }
    vote.count = n;
    vote.centroid = n > 0 ? cv::Point2f(float(sumX) / float(n), float(sumY) / float(n)) : cv::Point2f();
    return vote;
}

int PupilLocator::pupilThreshold(const cv::Mat &masked, const cv::Mat &mask, cv::Point seed)
{
    const bool limited = !mask.empty();
    std::vector<int> samples;
    long long lowerSum = 0;
    int rising = 0;
    // Rays about every 0.098 radians around the circle, sampled once per pixel crossed until they
    // leave the image or the mask.
    for (double angle = 0; angle < 6.28; angle += 0.098125) {
        const double stepX = std::cos(angle), stepY = std::sin(angle);
        samples.clear();
        double x = seed.x, y = seed.y;
        int lastX = INT_MIN, lastY = INT_MIN;
        for (;;) {
            const int px = int(x), py = int(y);
            if (px < 0 || py < 0 || px >= masked.cols || py >= masked.rows)
                break;
            if (limited && mask.at<uchar>(py, px) == 0)
                break;
            if (px != lastX || py != lastY) {
                samples.push_back(masked.at<uchar>(py, px));
                lastX = px;
                lastY = py;
            }
            x += stepX;
            y += stepY;
        }
        if (samples.empty())
            continue;
        long long sum = 0;
        for (int v : samples)
            sum += v;
        const int mean = int(sum / (long long)samples.size());

        // previous starts at 255, so the first sample is never a rise. The largest rise ending
        // below the ray's mean gives the ray's dark level. Example: 30, 32, 60, 120, 150 has mean
        // 78; the rise from 32 to 60 wins, giving 32.
        int previous = 255, bestRise = 0, lower = 0;
        for (int v : samples) {
            if (v > previous && v < mean && v - previous > bestRise) {
                bestRise = v - previous;
                lower = previous;
            }
            previous = v;
        }
        if (bestRise > 0) {
            lowerSum += lower;
            ++rising;
        }
    }
    // Mean dark level over the rays that had a qualifying rise, 0 when none did.
    return rising > 0 ? int(lowerSum / rising) : 0;
}

int PupilLocator::chooseContour(const std::vector<std::vector<cv::Point>> &contours, cv::Point seed, cv::Size size)
{
    int first = -1;
    // The first contour of ten or more points whose bounding box holds the seed wins at once.
    for (size_t i = 0; i < contours.size(); ++i) {
        if (contours[i].size() < 10)
            continue;
        if (first < 0)
            first = int(i);
        const cv::Rect box = cv::boundingRect(contours[i]);
        if (box.x <= seed.x && seed.x < box.x + box.width && box.y <= seed.y && seed.y < box.y + box.height)
            return int(i);
    }
    if (first < 0)
        return -1;
    int chosen = first;
    // Otherwise the bounding-box centre nearest the seed wins; its squared distance must be below
    // the image's area, else the first long contour is kept.
    long long best = (long long)size.width * size.height;
    for (size_t i = size_t(first); i < contours.size(); ++i) {
        if (contours[i].size() < 10)
            continue;
        const cv::Rect box = cv::boundingRect(contours[i]);
        const cv::Point centre(box.x + box.width / 2, box.y + box.height / 2);
        const long long d = squaredDistance(centre, seed);
        if (d < best) {
            best = d;
            chosen = int(i);
        }
    }
    return chosen;
}

bool PupilLocator::closedShape(float eccentricity, float solidity)
{
    // Example: eccentricity 0.8 with solidity 0.6 is closed; with solidity 0.8 it is open.
    return eccentricity >= 0.95f || (eccentricity >= 0.6f && solidity < 0.7f);
}

Visage_::Eye PupilLocator::eyeFromFit(const PupilFit &fit, Yx::time_stamp stamp)
{
    Visage_::Eye eye;
    // Region coordinates become frame coordinates by adding the region's corner after rounding.
    eye.centreX = int(std::lrint(fit.ellipse.center.x)) + fit.roi.x;
    eye.centreY = int(std::lrint(fit.ellipse.center.y)) + fit.roi.y;
    if (!fit.glints.empty()) {
        // Only the first glint is reported; without glints the glint position is the pupil centre.
        eye.glintX = int(std::lrint(fit.glints.front().center.x)) + fit.roi.x;
        eye.glintY = int(std::lrint(fit.glints.front().center.y)) + fit.roi.y;
    } else {
        eye.glintX = eye.centreX;
        eye.glintY = eye.centreY;
    }
    eye.ellipse = fit.ellipse;
    eye.computed = true;
    eye.closed = fit.closed;
    // Radius is half the longer full axis, truncated; openness is 0 or 1 from the closed decision.
    eye.radius = int(std::max(fit.ellipse.size.width, fit.ellipse.size.height) * 0.5);
    eye.openness = fit.closed ? 0.0 : 1.0;
    eye.timestamp = stamp;
    return eye;
}

cv::Rect PupilLocator::automaticRegion(const cv::Mat &grey)
{
    const int H = grey.rows, W = grey.cols;
    const int quarter = W / 4;

    // A1: dark side margins (the camera's vignetting or the frame of the goggles).
    int leftMargin = 0, rightEdge = W - 1;
    // About the top quarter of the rows is scanned: H = 10 gives 3 rows.
    const int marginRows = H < 2 ? 0 : (H - 2) / 4 + 1;
    for (int y = 0; y < marginRows; ++y) {
        const uchar *row = grey.ptr<uchar>(y);
        int p = 0;
        for (int i = 0; i < quarter; ++i)
            p = std::max({p, int(row[i]), int(row[W - 1 - i])});
        // The threshold is half the brightest pixel in either outer quarter of the row. Each
        // margin counts pixels from its side up to and including the first brighter one, at most a
        // quarter of the width.
        const int t = p / 2;
        int left = 0, right = 0;
        for (int i = 0; i < quarter; ++i) {
            ++left;
            if (row[i] > t)
                break;
        }
        for (int i = 0; i < quarter; ++i) {
            ++right;
            if (row[W - 1 - i] > t)
                break;
        }
        // On each side the widest margin over all scanned rows wins.
        leftMargin = std::max(leftMargin, left);
        rightEdge = std::min(rightEdge, W - 1 - right);
    }

    // A2: the row where columns are darkest between a bright top and bottom.
    // The bottom line reads and records the same row, 16 rows up per step.
    const int columns = std::max(0, (rightEdge - leftMargin) / 16);
    struct Column
    {
        int topMax = -1, topRow = 0, bottomMax = -1, bottomRow = 0, best = 0, darkRow = 0;
    };
    std::vector<Column> state(static_cast<size_t>(columns));
    // The top line steps down and the bottom line up by 16 until the top reaches the middle; each
    // column keeps the brightest value seen on each line and its row.
    for (int top = 0, bottom = H - 1; top < H / 2; top += 16, bottom -= 16) {
        const uchar *topLine = grey.ptr<uchar>(top);
        const uchar *bottomLine = grey.ptr<uchar>(bottom);
        for (int k = 0; k < columns; ++k) {
            const int x = leftMargin + 16 * k;
            Column &c = state[size_t(k)];
            bool rose = false;
            if (topLine[x] > c.topMax) {
                c.topMax = topLine[x];
                c.topRow = top;
                rose = true;
            }
            if (bottomLine[x] > c.bottomMax) {
                c.bottomMax = bottomLine[x];
                c.bottomRow = bottom;
                rose = true;
            }
            // Only when a bright end changed is the darkest sample between the two rows searched
            // again, every 16 rows.
            if (!rose)
                continue;
            int darkest = 256, darkRow = -1;
            for (int row = c.topRow; row < c.bottomRow; row += 16) {
                const int v = grey.at<uchar>(row, x);
                if (v < darkest) {
                    darkest = v;
                    darkRow = row;
                }
            }
            // The dark sample must be no brighter than either bright end.
            if (darkRow < 0 || c.topMax < darkest || c.bottomMax < darkest)
                continue;
            // Example: ends of 200 and 180 over a darkest of 40 give (190 - 40) - 20 = 130.
            const int contrast = ((c.topMax + c.bottomMax) / 2 - darkest) - std::abs(c.topMax - c.bottomMax);
            if (contrast >= 0 && contrast > c.best) {
                c.best = contrast;
                c.darkRow = darkRow;
            }
        }
    }
    long long weighted = 0, total = 0;
    for (const Column &c : state) {
        weighted += (long long)c.darkRow * c.best;
        total += c.best;
    }
    // Contrast-weighted mean of the columns' dark rows; 0 when no column found contrast.
    const int eyeRow = int(weighted / (total == 0 ? 1 : total));

    // A3: half the frame's height around the eye row.
    const int half = (H / 2) / 2;
    // Example, H = 480, so half = 120: eye row 50 gives y = -70, moved to 0; eye row 400 gives y =
    // 479 - 240 = 239.
    cv::Rect region(leftMargin, eyeRow - half, rightEdge - leftMargin, H / 2);
    if (region.y < 0)
        region.y = 0;
    if (eyeRow + half > H - 1)
        region.y = H - 1 - 2 * half;
    // A margin scan that leaves no width yields an empty region.
    if (region.width <= 0 || region.height <= 0)
        return cv::Rect();
    region.width -= region.width % 6;
    region.height -= region.height % 6;
    return region;
}
