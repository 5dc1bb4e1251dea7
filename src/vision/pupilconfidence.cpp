#include "vision/pupilconfidence.h"

#include "vision/pupilfit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

constexpr int kOutlinePoints = 64;
constexpr double kEdgeOffset = 2.0; // pixels inside and outside the outline
constexpr int kStrongStep = 20;     // grey levels
constexpr int kStep = 10;
constexpr double kTrustedEdge = 0.5; // strong-edge share that makes a radius a size reference
constexpr int kMinimumReference = 5; // radii needed before sizes are compared

// Inside darker than the ring by this share of the ring's level counts fully.
constexpr double kFullContrast = 0.2;

struct Direction
{
    double c, s;
};

const std::array<Direction, kOutlinePoints> &directions()
{
    static const std::array<Direction, kOutlinePoints> table = [] {
        std::array<Direction, kOutlinePoints> t{};
        for (int k = 0; k < kOutlinePoints; ++k) {
            const double theta = 2 * M_PI * k / kOutlinePoints;
            t[size_t(k)] = {std::cos(theta), std::sin(theta)};
        }
        return t;
    }();
    return table;
}

// Grey value at the nearest pixel, or -1 outside the image.
int sample(const cv::Mat &image, double x, double y)
{
    const int px = int(std::lround(x)), py = int(std::lround(y));
    if (px < 0 || py < 0 || px >= image.cols || py >= image.rows)
        return -1;
    return image.at<uchar>(py, px);
}

// Median of the values (the mean of the two middle ones for an even count).
template <typename T>
double median(const std::deque<T> &values)
{
    std::vector<T> sorted(values.begin(), values.end());
    const size_t middle = sorted.size() / 2;
    std::nth_element(sorted.begin(), sorted.begin() + long(middle), sorted.end());
    if (sorted.size() % 2 == 1)
        return double(sorted[middle]);
    const T lower = *std::max_element(sorted.begin(), sorted.begin() + long(middle));
    return (double(lower) + double(sorted[middle])) / 2.0;
}

} // namespace

PupilConfidence::Factors PupilConfidence::measure(const PupilFit &fit, const cv::Mat &region) const
{
    Factors parts;
    const cv::RotatedRect &e = fit.ellipse;
    if (region.empty() || region.type() != CV_8UC1 || !(e.size.width > 0) || !(e.size.height > 0))
        return parts;
    const double a = e.size.width / 2.0, b = e.size.height / 2.0;
    const double angle = e.angle * M_PI / 180.0, ca = std::cos(angle), sa = std::sin(angle);
    const double cx = e.center.x, cy = e.center.y;

    int strong = 0, weak = 0;
    long long insideSum = 0, ringSum = 0;
    int insideCount = 0, ringCount = 0;
    for (const Direction &d : directions()) {
        // The outline point in this direction of the ellipse's own frame,
        // and the unit vector from the centre to it.
        const double ex = a * d.c, ey = b * d.s;
        const double px = ex * ca - ey * sa, py = ex * sa + ey * ca;
        const double length = std::hypot(px, py) + 1e-9;
        const double ux = px / length, uy = py / length;
        const int in = sample(region, cx + px - kEdgeOffset * ux, cy + py - kEdgeOffset * uy);
        const int out = sample(region, cx + px + kEdgeOffset * ux, cy + py + kEdgeOffset * uy);
        if (in >= 0 && out >= 0) {
            strong += out - in > kStrongStep ? 1 : 0;
            weak += out - in > kStep ? 1 : 0;
        }
        for (double scale : {0.2, 0.4, 0.6}) {
            const int v = sample(region, cx + scale * px, cy + scale * py);
            if (v >= 0) {
                insideSum += v;
                ++insideCount;
            }
        }
        for (double scale : {1.3, 1.5, 1.7}) {
            const int v = sample(region, cx + scale * px, cy + scale * py);
            if (v >= 0) {
                ringSum += v;
                ++ringCount;
            }
        }
    }
    parts.strongEdge = double(strong) / kOutlinePoints;
    parts.edge = double(weak) / kOutlinePoints;
    if (insideCount > 0 && ringCount > 0) {
        const double inside = double(insideSum) / insideCount, ring = double(ringSum) / ringCount;
        parts.contrast = (ring - inside) / (ring + 1);
    }
    const double shorter = std::min(a, b), longer = std::max(a, b);
    parts.eccentricity = std::sqrt(std::max(0.0, 1 - (shorter / longer) * (shorter / longer)));
    const double reference = referenceRadius();
    if (reference > 0) {
        const int radius = int(longer); // the eye record's radius
        parts.sizeChange = std::abs(std::log(std::max(radius, 1) / std::max(reference, 1.0)));
    }
    return parts;
}

double PupilConfidence::combine(const Factors &parts)
{
    // Each factor is 1 for a clean pupil: an outline wholly on a dark-to-bright
    // edge, an inside clearly darker than its ring, a round ellipse (1 - e^4:
    // 0.87 at e = 0.6, 0.19 at e = 0.95) and the size of the recent pupils
    // (min(r / reference, reference / r)).
    const double darkness = std::min(1.0, std::max(0.0, parts.contrast / kFullContrast));
    const double e2 = parts.eccentricity * parts.eccentricity;
    const double roundness = std::max(0.0, 1 - e2 * e2);
    const double size = std::exp(-parts.sizeChange);
    return std::min(1.0, std::max(0.0, parts.edge * darkness * roundness * size));
}

double PupilConfidence::rate(const PupilFit &fit, const cv::Mat &region)
{
    if (!(fit.ellipse.size.width > 0) || !(fit.ellipse.size.height > 0))
        return 0.0; // nothing was fitted: no outline to judge
    const Factors parts = measure(fit, region);
    if (!fit.closed && parts.strongEdge > kTrustedEdge) {
        m_radii.push_back(int(std::max(fit.ellipse.size.width, fit.ellipse.size.height) * 0.5));
        while (m_radii.size() > size_t(sizeMemory))
            m_radii.pop_front();
    }
    return combine(parts);
}

double PupilConfidence::referenceRadius() const
{
    return m_radii.size() < size_t(kMinimumReference) ? 0 : median(m_radii);
}

double PupilConfidence::typical() const
{
    return m_confidences.size() < size_t(typicalMinimum) ? 0 : median(m_confidences);
}

double PupilConfidence::typicalBrightness() const
{
    if (m_brightness.size() < size_t(typicalMinimum))
        return 0;
    std::deque<double> known;
    for (double b : m_brightness)
        if (!std::isnan(b))
            known.push_back(b);
    return known.size() < size_t(typicalMinimum) ? 0 : median(known);
}

double PupilConfidence::seenFrom() const
{
    return std::max(floor, seenShare * typical());
}

double PupilConfidence::notSeenBelow() const
{
    return std::max(floor, doubtShare * typical());
}

bool PupilConfidence::judge(bool closed, double confidence, double brightness)
{
    const bool confident = confidence >= seenFrom();
    bool seen = confident;
    if (!confident && confidence >= notSeenBelow()) {
        // A doubtful read: a lid over the eye shows as a brighter region.
        const double usual = typicalBrightness();
        seen = usual > 0 && !std::isnan(brightness) && brightness < (1 + brighterShare) * usual;
    }
    // Only eyes read open and seen on their confidence make the typical
    // levels: a blink or a long closure scores under the floor and leaves
    // them as they were.
    if (confident && !closed) {
        m_confidences.push_back(confidence);
        m_brightness.push_back(brightness);
        while (m_confidences.size() > size_t(typicalMemory)) {
            m_confidences.pop_front();
            m_brightness.pop_front();
        }
    }
    return seen;
}

void PupilConfidence::clear()
{
    m_radii.clear();
    m_confidences.clear();
    m_brightness.clear();
}
