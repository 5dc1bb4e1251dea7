/*
 * Finds bright, roundish spots in a masked eye region and, for those near two given pupil points,
 * paints filled circles into a mask. The two static methods share no state: the caller passes
 * findGlints' ellipses to widenMask.
 */
#include "vision/glintfilter.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

std::vector<cv::RotatedRect> GlintFilter::findGlints(const cv::Mat &masked, double ratio)
{
    std::vector<cv::RotatedRect> glints;
    if (masked.empty())
        return glints;
    double maximum = 0;
    cv::minMaxLoc(masked, nullptr, &maximum);
    if (maximum < minimumBrightness)
        return glints;

    cv::Mat bright;
    // The cut is relative to the brightest pixel: with ratio 0.9 and a maximum of 200, only pixels
    // above 180 become 255.
    cv::threshold(masked, bright, ratio * maximum, 255, cv::THRESH_BINARY);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(bright, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    for (const std::vector<cv::Point> &contour : contours) {
        // cv::fitEllipse needs at least five points; contours with fewer than six are skipped.
        if (contour.size() < 6)
            continue;
        const cv::RotatedRect e = cv::fitEllipse(contour);
        if (e.size.height == 0)
            continue;
        const float a = e.size.width / 2, b = e.size.height / 2;
        // Keeps the spot when (width/2)^2 / (height/2)^2 exceeds 0.25. For example, width 4 and
        // height 6 give 1 - 4/9 = 0.56, so the spot is kept.
        if (1 - (a * a) / (b * b) < 0.75f)
            glints.push_back(e);
    }
    return glints;
}

void GlintFilter::widenMask(cv::Mat &mask, const std::vector<cv::RotatedRect> &glints, cv::Point p1, cv::Point p2,
                            int r)
{
    const auto squared = [](cv::Point a, cv::Point b) {
        const long long dx = a.x - b.x, dy = a.y - b.y;
        return dx * dx + dy * dy;
    };
    const auto distance = [&](cv::Point a, cv::Point b) { return int(std::sqrt(double(squared(a, b)))); };
    const long long r2 = static_cast<long long>(r) * r;
    for (const cv::RotatedRect &glint : glints) {
        const cv::Point g(int(std::lrint(glint.center.x)), int(std::lrint(glint.center.y)));
        // Only glints whose rounded centre lies strictly within r of p1 or p2 are drawn.
        if (squared(g, p1) >= r2 && squared(g, p2) >= r2)
            continue;
        const cv::Point c((p1.x + p2.x + g.x) / 3, (p1.y + p2.y + g.y) / 3);
        // Example: p1 (0,0), p2 (6,0), glint (3,3), r 5 give the centre (3,1). The truncated
        // distances are 3, 3 and 2, so the radius is 5 + 3 = 8.
        const int radius = r + std::max({distance(c, p1), distance(c, p2), distance(c, g)});
        cv::circle(mask, c, radius, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    }
}
