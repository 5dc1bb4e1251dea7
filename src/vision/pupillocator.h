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
//
// Large pictures: the vote's reach and the reduction are fixed in pixels, made
// for pictures of about 640 x 480. A picture wider than largeWidth is searched
// on a copy reduced to about 640 x 480 (reduceLarge, on by default), and the
// result is mapped back to the picture's own pixels; the pupil's outline is
// then fitted again on the full picture, which gives back the precision the
// reduction took away. Pictures up to largeWidth are searched as they are.
class PupilLocator
{
public:
    static constexpr int largeWidth = 800;
    static constexpr int reducedWidth = 640;

    PupilLocator();

    // Search pictures wider than largeWidth on a reduced copy (default on).
    void setReduceLarge(bool on) { m_reduceLarge = on; }
    bool reduceLarge() const { return m_reduceLarge; }
    // The reduction of the last search: picture pixels per searched pixel (1
    // when the picture was searched as it is).
    double reduction() const { return m_reduction; }

    // One frame as the detector sees it: a BGR (or grey) picture and a zone
    // in frame pixels (empty: the automatic eye region). The zone is clipped
    // to the frame. Never throws: a failed search reports a closed eye. The
    // eye also gets its confidence and seen decision (PupilConfidence), which
    // follow the recent frames of the stream.
    Visage_::Eye search(const cv::Mat &frame, const cv::Rect &zone, Yx::time_stamp stamp);

    // The search without its rating: the fit for a BGR (or grey) frame and a
    // zone in frame pixels (clipped; empty: the automatic region), a large
    // picture searched on its reduced copy when reduceLarge is on. OpenCV may
    // throw.
    PupilFit find(const cv::Mat &frame, const cv::Rect &zone);
    // The grey picture inside region(), full resolution, of the last find.
    const cv::Mat &regionImage() const;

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
    // The rater of this stream: its size reference and typical confidence.
    const PupilConfidence &rater() const { return m_confidence; }
    // Work of the last search, for inspection. The region searched, frame
    // pixels: the origin of the ellipse.
    const cv::Rect &region() const { return m_roi; }
    // The reduced region, the votes for the centre and their outcome (in the
    // pixels of the reduced copy when a large picture was reduced).
    const cv::Mat &smallImage() const { return m_small; }
    const cv::Mat &accumulator() const { return m_accumulator; }
    const CentreVote &vote() const { return m_vote; }
    cv::Point peak() const { return m_vote.peak; }
    cv::Point2f centroid() const { return m_vote.centroid; }
    int grownCount() const { return m_vote.count; }
    int workingRadius() const { return m_vote.radius; }

private:
    // The search of a large picture on its reduced copy, mapped back.
    PupilFit locateReduced(const cv::Mat &frame, const cv::Rect &zone);
    // A fit on the reduced copy in the picture's own pixels.
    PupilFit enlarged(const PupilFit &fit) const;
    // Fits an open pupil's outline again on the full picture's region.
    void refineOutline(const cv::Mat &region, PupilFit *fit) const;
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
    bool m_reduceLarge = true;
    double m_reduction = 1.0;
    cv::Rect m_part;         // the part of a large picture searched: the zone or all of it
    cv::Mat m_partGrey;      // that part in grey
    cv::Mat m_reduced;       // and reduced
    cv::Mat m_fullRegion;    // the region searched, a part of m_partGrey
    PupilConfidence m_confidence; // rates each search; remembers recent pupil sizes
    CentreVote m_vote; // of the last search, for inspection only
};
