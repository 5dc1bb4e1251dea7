#pragma once

#include "media/timestamp.h"
#include "vision/eye.h"
#include "vision/pupilconfidence.h"
#include "vision/pupilfit.h"

#include <opencv2/core/mat.hpp>

#include <vector>

// The vote for the pupil centre on the region reduced by the scale: the best
// vote, the region grown around it (reduced pixels) with its size, and the
// working radius that size gives (full pixels).
struct CentreVote
{
    cv::Point peak;
    cv::Point2f centroid;
    int count = 0;
    int radius = 0;
};

// The pupil search for one grey eye picture: a gradient-voting objective on
// the region reduced by six, region growing around the best vote, a dark
// mask, glint handling, a threshold estimated along 65 rays, then the pupil
// contour and its ellipse. The work images are kept between frames and only
// reallocated when the region size changes, so one locator serves a stream of
// frames; it is not thread-safe (one locator per thread).
class PupilLocator
{
public:
    PupilLocator();

    // One frame as the detector sees it: a BGR (or grey) picture and a zone
    // in frame pixels (empty: the automatic eye region). The zone is clipped
    // to the frame. Never throws: a failed search reports a closed eye. The
    // eye also gets its confidence and seen decision (PupilConfidence), which
    // follow the recent frames of the stream.
    Visage_::Eye search(const cv::Mat &frame, const cv::Rect &zone, Yx::time_stamp stamp);

    // The locator proper on a grey (or BGR) image and a zone that lies inside
    // it (width x height <= 0: the automatic eye region). OpenCV may throw.
    PupilFit locate(const cv::Mat &image, const cv::Rect &zone);

    // The zone the search uses for a frame of this size: the part inside the
    // frame, or an empty rectangle (the automatic region) when none is.
    static cv::Rect clipZone(const cv::Rect &zone, const cv::Size &frame);

    // Bright skin above and below, the dark eye between: the region searched
    // when no zone is given. Width and height are multiples of six.
    static cv::Rect automaticRegion(const cv::Mat &grey);

    // Pupil threshold from 65 rays leaving the seed (0 when no ray rises).
    // The mask may be empty (no limit); otherwise rays stop where it is 0.
    static int pupilThreshold(const cv::Mat &masked, const cv::Mat &mask, cv::Point seed);

    // Index of the pupil contour among contours found in an image of the given
    // size, or -1 when none has 10 points or more.
    static int chooseContour(const std::vector<std::vector<cv::Point>> &contours, cv::Point seed, cv::Size size);

    // Closed-eye shape: very eccentric, or fairly eccentric and hollow.
    static bool closedShape(float eccentricity, float solidity);

    // Fills the eye record from a locator result (frame pixels for positions).
    static Visage_::Eye eyeFromFit(const PupilFit &fit, Yx::time_stamp stamp);

    int scale() const { return m_scale; }
    // Work of the last search, for inspection. The region searched, frame
    // pixels: the origin of the ellipse.
    const cv::Rect &region() const { return m_roi; }
    // The reduced region, the votes for the centre and their outcome.
    const cv::Mat &smallImage() const { return m_small; }
    const cv::Mat &accumulator() const { return m_accumulator; }
    const CentreVote &vote() const { return m_vote; }
    cv::Point peak() const { return m_vote.peak; }
    cv::Point2f centroid() const { return m_vote.centroid; }
    int grownCount() const { return m_vote.count; }
    int workingRadius() const { return m_vote.radius; }

private:
    CentreVote voteForCentre(const cv::Mat &region);
    void reduce();
    void computeGradients();
    void accumulateVotes();
    CentreVote growRegion();
    // The closed eye reported when no pupil shape was fitted: the voted
    // centre with a circle of 0.9 times the working radius.
    PupilFit fallback(const cv::Rect &roi, const CentreVote &vote) const;

    const int m_scale = 6;
    const double m_inverseScale = 1.0 / 6;
    cv::Rect m_roi;
    cv::Size m_smallSize;
    cv::Mat m_roiImage;  // 8-bit, full resolution
    cv::Mat m_small;     // 8-bit, reduced by the scale
    cv::Mat m_gradientX; // CV_64F, reduced size
    cv::Mat m_gradientY;
    cv::Mat m_magnitude;
    cv::Mat m_weight;
    cv::Mat m_accumulator;
    std::vector<unsigned char> m_visited;
    std::vector<cv::Point> m_stack;
    PupilConfidence m_confidence; // rates each search; remembers recent pupil sizes
    CentreVote m_vote; // of the last search, for inspection only
};
