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
//
// The seen decision (judge) compares the confidence with the stream's own
// typical confidence: the median of the last confidences of eyes seen open.
// An open read is seen from a tenth of it, a candidate the search read as
// closed (a pupil under a lid reads eccentric, which lowers its roundness)
// from 0.07 of it; neither below an absolute floor. Until ten open eyes have
// been seen the floor alone decides. The shares were chosen on labelled
// infrared recordings of three kinds of camera (see the README).
class PupilConfidence
{
public:
    // Trusted open eyes whose radii make the size reference (median).
    static constexpr int sizeMemory = 50;
    // The typical confidence: median of the last seen open eyes' confidences,
    // once there are enough of them.
    static constexpr int typicalMemory = 150;
    static constexpr int typicalMinimum = 10;
    // Shares of the typical confidence an open read and a closed read need,
    // and the floor under both.
    static constexpr double openShare = 0.1;
    static constexpr double closedShare = 0.07;
    static constexpr double floor = 0.035;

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

    // The stream's typical confidence, 0 until typicalMinimum open eyes were seen.
    double typical() const;
    // The confidence a read needs to count as seen, open or closed.
    double threshold(bool closed) const;
    // Whether the pupil counts as seen, given the search's closed decision
    // and this frame's confidence; remembers the confidence of an eye seen
    // open as part of the typical confidence.
    bool judge(bool closed, double confidence);

    // Forgets the recent sizes and the typical confidence (another stream).
    void clear();

private:
    double referenceRadius() const;

    std::deque<int> m_radii;           // recent trusted radii, oldest first
    std::deque<double> m_confidences;  // confidences of the recent eyes seen open, oldest first
};
