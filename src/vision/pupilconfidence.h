#pragma once

#include <opencv2/core/mat.hpp>

#include <deque>
#include <limits>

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
// typical confidence: the median of the last confidences of eyes read open
// and seen on their confidence alone. A read is seen from a fifth of it and
// not seen under a twentieth; in between the eye region's brightness decides:
// a lid over the eye brightens the region, so such a read is not seen when
// the region's mean grey is a tenth above its typical level (the median over
// the same frames), and seen otherwise. An absolute floor is under both
// shares; until ten open eyes have been seen the floor alone decides. The
// shares were chosen on labelled infrared recordings of three kinds of camera
// (see the README).
class PupilConfidence
{
public:
    // Trusted open eyes whose radii make the size reference (median).
    static constexpr int sizeMemory = 50;
    // The typical confidence: median of the last seen open eyes' confidences,
    // once there are enough of them.
    static constexpr int typicalMemory = 150;
    static constexpr int typicalMinimum = 10;
    // Share of the typical confidence from which a read is seen, the share
    // under which it is not, and the floor under both.
    static constexpr double seenShare = 0.2;
    static constexpr double doubtShare = 0.05;
    static constexpr double floor = 0.035;
    // Between the shares: the rise of the region's mean grey over its typical
    // level that makes a read not seen.
    static constexpr double brighterShare = 0.1;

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
    // The typical mean grey of the eye region over the same frames, 0 until
    // then or when no brightness was given.
    double typicalBrightness() const;
    // The confidence from which a read counts as seen whatever the region,
    // and the one under which it is not seen.
    double seenFrom() const;
    double notSeenBelow() const;
    // Whether the pupil counts as seen, given the search's closed decision,
    // this frame's confidence and the mean grey of the region searched (NaN
    // when unknown: a read between the shares is then not seen). Remembers
    // the confidence and brightness of an eye read open and seen on its
    // confidence alone as part of the typical levels.
    bool judge(bool closed, double confidence, double brightness = std::numeric_limits<double>::quiet_NaN());

    // Forgets the recent sizes and the typical confidence (another stream).
    void clear();

private:
    double referenceRadius() const;

    std::deque<int> m_radii;           // recent trusted radii, oldest first
    std::deque<double> m_confidences;  // confidences of the recent eyes seen open, oldest first
    std::deque<double> m_brightness;   // their regions' mean grey (NaN when not given)
};
