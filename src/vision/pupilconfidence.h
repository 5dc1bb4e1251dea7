#pragma once

#include <opencv2/core/mat.hpp>

#include <deque>

struct PupilFit;

// How far one pupil search can be trusted, from 0 to 1, judged on what the
// search found without changing it: the share of the fitted ellipse's outline
// that lies on a dark-inside, bright-outside edge, times how dark the inside
// is against a ring around it, how round the ellipse is, and how its size
// compares with the recent trusted open eyes. A wrong outline (lashes, a lid
// crease, the iris around a hidden pupil) lacks the edge, the darkness, the
// roundness or the size. Keeps the recent sizes, so one rater follows one
// stream of frames; not thread-safe.
class PupilConfidence
{
public:
    // Below this the eye counts as not seen even when the search reads it
    // open: chosen on labelled infrared recordings (see the README).
    static constexpr double threshold = 0.2;
    // Trusted open eyes whose radii make the size reference (median).
    static constexpr int sizeMemory = 50;

    // The measures the confidence is made of, for one fit.
    struct Factors
    {
        double strongEdge = 0; // share of outline points whose outside is 20 grey levels brighter than their inside
        double edge = 0;       // the same with 10 grey levels
        double contrast = 0;   // (ring mean - inside mean) / (ring mean + 1), grey levels
        double eccentricity = 0;
        double sizeChange = 0; // |ln(radius / median recent radius)|, 0 without a reference
    };

    // The parts of a fit on the region image it was found in (ellipse in
    // that image's pixels); the size reference is this rater's history.
    Factors measure(const PupilFit &fit, const cv::Mat &region) const;

    // The confidence of the parts, 0..1.
    static double combine(const Factors &parts);

    // Rates one fit and remembers its radius as a reference when the search
    // read it open and its outline is mostly a strong edge.
    double rate(const PupilFit &fit, const cv::Mat &region);

    // Seen: the search reads the eye open and the confidence reaches the threshold.
    static bool seen(bool closed, double confidence) { return !closed && confidence >= threshold; }

    void clear() { m_radii.clear(); }

private:
    double referenceRadius() const;

    std::deque<int> m_radii; // recent trusted radii, oldest first
};
