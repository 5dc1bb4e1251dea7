/*
 * Paints a pseudo-random room as a BGR picture of the requested size: shaded wall and floor, a
 * barred window, furniture, books, papers, round objects, cables and bright specks, and optionally
 * a red calibration marker. Vignetting, blur and grain are added last. Sizes are given for a
 * 1280-pixel-wide picture and multiplied by s. The room RNG, seeded from params.room, draws every
 * layout choice and the light's position; the noise RNG, seeded from params.seed, draws only the
 * grain. So the same room and size give the same layout, and the seed changes only the grain.
 */
#include "vision/syntheticscene.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// A muted colour: the red channel stays well below what reads as a target.
cv::Scalar muted(cv::RNG &rng, double brightest = 120)
{
    return cv::Scalar(rng.uniform(20.0, 200.0), rng.uniform(20.0, 200.0), rng.uniform(15.0, brightest));
}

// An integer uniform excludes its upper bound, so x < width and y < height.
cv::Point at(cv::RNG &rng, cv::Size size)
{
    return cv::Point(rng.uniform(0, size.width), rng.uniform(0, size.height));
}

} // namespace

cv::Mat SyntheticScene::render(const SyntheticSceneParams &params)
{
    const cv::Size size = params.size;
    const double s = size.width / 1280.0;
    cv::RNG room(0xc2b2ae35u ^ params.room);
    cv::RNG noise(0x27d4eb2fu ^ (params.seed * 2246822519u));

    cv::Mat picture(size, CV_8UC3);
    // Wall and floor: two shaded planes.
    const int horizon = int(size.height * room.uniform(0.55, 0.7));
    const cv::Scalar wall = muted(room, 110), floor = muted(room, 90);
    for (int y = 0; y < size.height; ++y) {
        const bool isWall = y < horizon;
        // The wall brightens from 0.8 at the top to 1.1 at the horizon. The floor darkens from 0.7
        // + 0.3(H − horizon)/H just below the horizon to 0.7 at the bottom.
        const double shade = isWall ? 0.8 + 0.3 * y / horizon : 0.7 + 0.3 * (size.height - y) / size.height;
        const cv::Scalar c = (isWall ? wall : floor) * shade;
        picture.row(y).setTo(c);
    }
    // Window: a bright, bluish sky behind bars.
    {
        const int w = int(room.uniform(220, 320) * s), h = int(room.uniform(90, 120) * s);
        const cv::Point o(int(room.uniform(0.05, 0.7) * size.width), int(room.uniform(0.03, 0.12) * size.height));
        cv::rectangle(picture, cv::Rect(o, cv::Size(w, h)), cv::Scalar(240, 205, 125), cv::FILLED);
        // Three vertical bars at the quarters and one horizontal bar at half height, each at least
        // 2 pixels thick.
        for (int k = 1; k < 4; ++k)
            cv::line(picture, o + cv::Point(k * w / 4, 0), o + cv::Point(k * w / 4, h), cv::Scalar(60, 60, 60),
                     std::max(2, int(6 * s)));
        cv::line(picture, o + cv::Point(0, h / 2), o + cv::Point(w, h / 2), cv::Scalar(60, 60, 60),
                 std::max(2, int(6 * s)));
    }
    // Furniture and shelves: large muted rectangles with darker edges.
    for (int i = 0; i < 9; ++i) {
        const cv::Point o = at(room, size);
        const cv::Size box(int(room.uniform(80, 360) * s), int(room.uniform(40, 260) * s));
        const cv::Scalar c = muted(room);
        cv::rectangle(picture, cv::Rect(o, box), c, cv::FILLED);
        cv::rectangle(picture, cv::Rect(o, box), c * 0.5, std::max(1, int(3 * s)));
    }
    // Books on shelves: thin upright strips in any colour, some bright red.
    for (int i = 0; i < 40; ++i) {
        const cv::Point o = at(room, size);
        // An integer uniform over 0..4, so about one book in five is red.
        const bool red = room.uniform(0, 5) == 0;
        const int w = int((red ? room.uniform(5, 9) : room.uniform(6, 16)) * s);
        const int h = int(room.uniform(60, 110) * s);
        const cv::Scalar c = red ? cv::Scalar(30, 30, room.uniform(180, 255)) : muted(room, 130);
        cv::rectangle(picture, cv::Rect(o, cv::Size(w, h)), c, cv::FILLED);
    }
    // Papers and labels: white, long and narrow.
    for (int i = 0; i < 6; ++i) {
        const cv::Point o = at(room, size);
        const int w = int(room.uniform(90, 180) * s), h = int(room.uniform(14, 30) * s);
        cv::rectangle(picture, cv::Rect(o, cv::Size(w, h)), cv::Scalar(220, 225, 230), cv::FILLED);
        for (int line = 0; line < h / 6; ++line)
            cv::line(picture, o + cv::Point(4, 4 + line * 6), o + cv::Point(w - 6, 4 + line * 6),
                     cv::Scalar(70, 70, 70), 1);
    }
    // Pot plants and cushions: round, but dull.
    for (int i = 0; i < 8; ++i)
        cv::circle(picture, at(room, size), int(room.uniform(15, 60) * s), muted(room, 100), cv::FILLED,
                   cv::LINE_AA);
    // Cables: a few sagging curves.
    for (int i = 0; i < 6; ++i) {
        const cv::Point a = at(room, size), b = at(room, size);
        // The control point of a quadratic Bézier lies halfway across and below the lower end
        // (larger y), which gives the sag; 17 samples run from t = 0 to 1.
        const cv::Point mid((a.x + b.x) / 2, std::max(a.y, b.y) + int(room.uniform(10, 80) * s));
        std::vector<cv::Point> curve;
        for (int k = 0; k <= 16; ++k) {
            const double t = k / 16.0;
            curve.emplace_back(int((1 - t) * (1 - t) * a.x + 2 * t * (1 - t) * mid.x + t * t * b.x),
                               int((1 - t) * (1 - t) * a.y + 2 * t * (1 - t) * mid.y + t * t * b.y));
        }
        cv::polylines(picture, std::vector<std::vector<cv::Point>>{curve}, false, cv::Scalar(35, 35, 35),
                      std::max(1, int(room.uniform(2, 5) * s)), cv::LINE_AA);
    }
    // Small bright specks (reflections, LEDs of appliances).
    for (int i = 0; i < 30; ++i)
        cv::circle(picture, at(room, size), std::max(1, int(room.uniform(1, 4) * s)), cv::Scalar(240, 240, 250),
                   cv::FILLED, cv::LINE_AA);

    if (params.showTarget) {
        // The marker: a red disc in a black ring, as calibration cards are printed.
        const cv::Point c(int(std::lrint(params.target.x * 16)), int(std::lrint(params.target.y * 16)));
        const double radius = params.targetRadius * s;
        cv::circle(picture, c, int(std::lrint((radius + std::max(3.0, 0.3 * radius)) * 16)), cv::Scalar(15, 15, 15),
                   cv::FILLED, cv::LINE_AA, 4);
        cv::circle(picture, c, int(std::lrint(radius * 16)), cv::Scalar(0, 0, 255), cv::FILLED, cv::LINE_AA, 4);
    }

    // Lens: uneven light falling off to the corners, slight blur.
    const double corner = std::hypot(size.width / 2.0, size.height / 2.0);
    const double lightX = room.uniform(0.2, 0.8) * size.width;
    for (int y = 0; y < size.height; ++y) {
        cv::Vec3b *row = picture.ptr<cv::Vec3b>(y);
        for (int x = 0; x < size.width; ++x) {
            // d runs from 0 at the centre to 1 in the corners, where the falloff brings light down
            // to 0.7. The cosine term adds a soft vertical band of light peaking at lightX.
            const double d = std::hypot(x - size.width / 2.0, y - size.height / 2.0) / corner;
            const double light = (1 - 0.3 * d * d) * (0.92 + 0.08 * std::cos((x - lightX) / size.width * CV_PI));
            for (int k = 0; k < 3; ++k)
                row[x][k] = cv::saturate_cast<uchar>(row[x][k] * light);
        }
    }
    cv::GaussianBlur(picture, picture, cv::Size(0, 0), 0.8 * s);
    // Signed 16-bit keeps negative grain through the addition; the final conversion saturates back
    // into 0..255.
    cv::Mat grain(size, CV_16SC3);
    noise.fill(grain, cv::RNG::NORMAL, 0.0, 3.0);
    cv::Mat out;
    picture.convertTo(out, CV_16SC3);
    out += grain;
    out.convertTo(out, CV_8UC3);
    return out;
}
