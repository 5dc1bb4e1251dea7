#include "synthetic/syntheticscene.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace {

// A muted colour: the red channel stays well below what reads as a target.
cv::Scalar muted(cv::RNG &rng, double brightest = 120)
{
    return cv::Scalar(rng.uniform(20.0, 200.0), rng.uniform(20.0, 200.0), rng.uniform(15.0, brightest));
}

cv::Point at(cv::RNG &rng, cv::Size size)
{
    return cv::Point(rng.uniform(0, size.width), rng.uniform(0, size.height));
}

// Low-frequency shading in [1 - depth, 1 + depth], for surfaces that are not flat colour.
cv::Mat shading(cv::RNG &rng, cv::Size size, double depth)
{
    cv::Mat small(6, 8, CV_32F);
    rng.fill(small, cv::RNG::UNIFORM, float(1 - depth), float(1 + depth));
    cv::Mat big;
    cv::resize(small, big, size, 0, 0, cv::INTER_CUBIC);
    return big;
}

void shade(cv::Mat &picture, const cv::Rect &area, const cv::Mat &factor)
{
    const cv::Rect inside = area & cv::Rect(cv::Point(), picture.size());
    for (int y = inside.y; y < inside.y + inside.height; ++y) {
        cv::Vec3b *row = picture.ptr<cv::Vec3b>(y);
        const float *f = factor.ptr<float>(y);
        for (int x = inside.x; x < inside.x + inside.width; ++x)
            for (int k = 0; k < 3; ++k)
                row[x][k] = cv::saturate_cast<uchar>(row[x][k] * f[x]);
    }
}

// A shelf of books standing side by side; now and then a bright red spine,
// never two next to each other.
void bookshelf(cv::Mat &picture, cv::RNG &room, const cv::Rect &shelf, double s)
{
    cv::rectangle(picture, shelf, cv::Scalar(40, 55, 75), cv::FILLED);
    const int boards = 3;
    const int level = shelf.height / boards;
    for (int b = 0; b < boards; ++b) {
        const int bottom = shelf.y + (b + 1) * level - int(6 * s);
        int x = shelf.x + int(6 * s);
        bool lastRed = false;
        while (x < shelf.x + shelf.width - int(20 * s)) {
            const bool red = !lastRed && room.uniform(0, 6) == 0;
            const int w = int((red ? room.uniform(5.0, 9.0) : room.uniform(7.0, 18.0)) * s);
            const int h = int(room.uniform(0.6, 0.9) * (level - 10 * s));
            const cv::Scalar c = red ? cv::Scalar(30, 30, room.uniform(180, 255)) : muted(room, 125);
            cv::rectangle(picture, cv::Rect(x, bottom - h, w, h), c, cv::FILLED);
            cv::line(picture, cv::Point(x + w - 1, bottom - h), cv::Point(x + w - 1, bottom), c * 0.6, 1);
            x += w + (room.uniform(0, 4) == 0 ? int(room.uniform(6, 30) * s) : 1);
            lastRed = red;
        }
        cv::rectangle(picture, cv::Rect(shelf.x, bottom, shelf.width, int(6 * s)), cv::Scalar(55, 75, 100), cv::FILLED);
    }
}

// Draws the room itself, everything but the target, before the lens; `room`
// is left where the lens takes it up.
cv::Mat drawRoom(const cv::Size &size, cv::RNG &room)
{
    const double s = size.width / 1280.0;
    const auto scaled = [&](double lo, double hi) { return int(room.uniform(lo, hi) * s); };

    cv::Mat picture(size, CV_8UC3);
    // Wall above, desk top below, each shaded unevenly.
    const int horizon = int(size.height * room.uniform(0.6, 0.72));
    picture.rowRange(0, horizon).setTo(muted(room, 115));
    picture.rowRange(horizon, size.height).setTo(muted(room, 95));
    shade(picture, cv::Rect(cv::Point(), size), shading(room, size, 0.12));
    cv::line(picture, cv::Point(0, horizon), cv::Point(size.width, horizon), cv::Scalar(25, 30, 35),
             std::max(2, int(4 * s)));

    // Window: a bluish sky behind bars.
    {
        const int w = scaled(220, 320), h = scaled(90, 130);
        const cv::Point o(int(room.uniform(0.05, 0.7) * size.width), int(room.uniform(0.03, 0.12) * size.height));
        cv::rectangle(picture, cv::Rect(o, cv::Size(w, h)), cv::Scalar(240, 205, 125), cv::FILLED);
        for (int k = 1; k < 4; ++k)
            cv::line(picture, o + cv::Point(k * w / 4, 0), o + cv::Point(k * w / 4, h), cv::Scalar(60, 60, 60),
                     std::max(2, int(6 * s)));
        cv::line(picture, o + cv::Point(0, h / 2), o + cv::Point(w, h / 2), cv::Scalar(60, 60, 60),
                 std::max(2, int(6 * s)));
        cv::rectangle(picture, cv::Rect(o, cv::Size(w, h)), cv::Scalar(200, 200, 195), std::max(3, int(8 * s)));
    }
    // Posters and frames on the wall.
    for (int i = 0; i < 3; ++i) {
        const cv::Rect poster(scaled(0, 1150), scaled(20, 300), scaled(90, 200), scaled(110, 220));
        cv::rectangle(picture, poster, muted(room, 120), cv::FILLED);
        shade(picture, poster, shading(room, size, 0.35));
        cv::rectangle(picture, poster, cv::Scalar(30, 30, 30), std::max(2, int(5 * s)));
    }
    // Bookshelves.
    for (int i = 0; i < 2; ++i)
        bookshelf(picture, room, cv::Rect(scaled(0, 1000), scaled(40, 200), scaled(200, 320), scaled(220, 320)), s);

    // On the desk: a monitor, a keyboard, a mug, papers.
    {
        const cv::Rect screen(scaled(300, 800), horizon - scaled(200, 260), scaled(260, 360), scaled(160, 200));
        cv::rectangle(picture, screen, cv::Scalar(28, 28, 30), cv::FILLED);
        cv::rectangle(picture, screen, cv::Scalar(12, 12, 12), std::max(3, int(10 * s)));
        for (int k = 0; k < 8; ++k) { // dim window content
            const cv::Rect text(screen.x + scaled(20, 120), screen.y + scaled(15, 150), scaled(40, 120), scaled(4, 8));
            cv::rectangle(picture, text & screen, cv::Scalar(90, 80, 60), cv::FILLED);
        }
        cv::rectangle(picture,
                      cv::Rect(screen.x + screen.width / 2 - int(15 * s), screen.y + screen.height, int(30 * s),
                               horizon - screen.y - screen.height + int(20 * s)),
                      cv::Scalar(20, 20, 20), cv::FILLED);
        const cv::Rect keyboard(screen.x + scaled(-40, 40), horizon + scaled(40, 90), scaled(300, 380),
                                scaled(70, 100));
        cv::rectangle(picture, keyboard, cv::Scalar(45, 45, 48), cv::FILLED);
        const int kw = std::max(4, int(keyboard.width / 15)), kh = std::max(4, int(keyboard.height / 5));
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 15; ++c)
                cv::rectangle(picture, cv::Rect(keyboard.x + c * kw + 2, keyboard.y + r * kh + 2, kw - 4, kh - 4),
                              cv::Scalar(95, 95, 98), cv::FILLED);
        const cv::Point mug(scaled(100, 1180), horizon + scaled(60, 200));
        cv::ellipse(picture, mug, cv::Size(int(30 * s), int(14 * s)), 0, 0, 360, muted(room, 100), cv::FILLED,
                    cv::LINE_AA);
        cv::ellipse(picture, mug, cv::Size(int(22 * s), int(9 * s)), 0, 0, 360, cv::Scalar(20, 25, 30), cv::FILLED,
                    cv::LINE_AA);
    }
    // Papers and labels: white, long and narrow.
    for (int i = 0; i < 5; ++i) {
        const cv::Point o(scaled(0, 1180), scaled(0, 700));
        const int w = scaled(90, 180), h = scaled(14, 30);
        cv::rectangle(picture, cv::Rect(o, cv::Size(w, h)), cv::Scalar(220, 225, 230), cv::FILLED);
        for (int line = 0; line < h / 6; ++line)
            cv::line(picture, o + cv::Point(4, 4 + line * 6), o + cv::Point(w - 6, 4 + line * 6),
                     cv::Scalar(70, 70, 70), 1);
    }
    // Pot plants and cushions: round, but dull.
    for (int i = 0; i < 4; ++i)
        cv::circle(picture, at(room, size), scaled(15, 50), muted(room, 100), cv::FILLED, cv::LINE_AA);
    // Cables: a few sagging curves across the desk.
    for (int i = 0; i < 4; ++i) {
        const cv::Point a(scaled(0, 1280), horizon + scaled(-60, 200)), b(scaled(0, 1280), horizon + scaled(0, 260));
        const cv::Point mid((a.x + b.x) / 2, std::max(a.y, b.y) + scaled(10, 80));
        std::vector<cv::Point> curve;
        for (int k = 0; k <= 16; ++k) {
            const double t = k / 16.0;
            curve.emplace_back(int((1 - t) * (1 - t) * a.x + 2 * t * (1 - t) * mid.x + t * t * b.x),
                               int((1 - t) * (1 - t) * a.y + 2 * t * (1 - t) * mid.y + t * t * b.y));
        }
        cv::polylines(picture, std::vector<std::vector<cv::Point>>{curve}, false, cv::Scalar(35, 35, 35),
                      std::max(1, scaled(2, 5)), cv::LINE_AA);
    }
    // Small bright specks (reflections, LEDs of appliances).
    for (int i = 0; i < 20; ++i)
        cv::circle(picture, at(room, size), std::max(1, scaled(1, 4)), cv::Scalar(240, 240, 250), cv::FILLED,
                   cv::LINE_AA);
    return picture;
}

// What stays the same from picture to picture of a recording: the room, its
// light through the lens, and a bank of sensor noise. Only the target's
// neighbourhood is drawn again for each picture; the rest is taken from here,
// which gives the same pixels as drawing the whole picture again.
struct Room
{
    cv::Size size;
    std::uint32_t seed = 0;
    cv::Mat plain;   // the room before the lens (8-bit BGR)
    cv::Mat light;   // the lens: light factor per pixel (double)
    cv::Mat lensed;  // the room through the lens
    cv::Mat blurred; // ... and its blur
    double sigma = 0;
    cv::Mat noise; // one row of 2 x pixels x 3 samples of grain (16-bit); a picture takes a window of it
};

// Uneven light falling off to the corners, once per room.
cv::Mat lensLight(const cv::Size &size, cv::RNG &room)
{
    const double corner = std::hypot(size.width / 2.0, size.height / 2.0);
    const double lightX = room.uniform(0.2, 0.8) * size.width;
    cv::Mat light(size, CV_64F);
    for (int y = 0; y < size.height; ++y) {
        double *row = light.ptr<double>(y);
        for (int x = 0; x < size.width; ++x) {
            const double d = std::hypot(x - size.width / 2.0, y - size.height / 2.0) / corner;
            row[x] = (1 - 0.3 * d * d) * (0.92 + 0.08 * std::cos((x - lightX) / size.width * CV_PI));
        }
    }
    return light;
}

void applyLight(cv::Mat &picture, const cv::Mat &light)
{
    for (int y = 0; y < picture.rows; ++y) {
        cv::Vec3b *row = picture.ptr<cv::Vec3b>(y);
        const double *l = light.ptr<double>(y);
        for (int x = 0; x < picture.cols; ++x)
            for (int k = 0; k < 3; ++k)
                row[x][k] = cv::saturate_cast<uchar>(row[x][k] * l[x]);
    }
}

std::shared_ptr<const Room> roomFor(const cv::Size &size, std::uint32_t seed)
{
    // One room at a time is kept: a recording uses one.
    static std::mutex mutex;
    static std::shared_ptr<const Room> kept;
    std::lock_guard<std::mutex> lock(mutex);
    if (kept && kept->size == size && kept->seed == seed)
        return kept;
    auto room = std::make_shared<Room>();
    room->size = size;
    room->seed = seed;
    cv::RNG rng(0xc2b2ae35u ^ seed);
    room->plain = drawRoom(size, rng);
    room->light = lensLight(size, rng);
    room->lensed = room->plain.clone();
    applyLight(room->lensed, room->light);
    room->sigma = 0.8 * size.width / 1280.0;
    cv::GaussianBlur(room->lensed, room->blurred, cv::Size(0, 0), room->sigma);
    cv::RNG grain(0x27d4eb2fu ^ seed);
    room->noise.create(1, 2 * size.area() * 3, CV_16S);
    grain.fill(room->noise, cv::RNG::NORMAL, 0.0, 3.0);
    kept = room;
    return kept;
}

} // namespace

cv::Mat SyntheticScene::render(const SyntheticSceneParams &params)
{
    const cv::Size size = params.size;
    const double s = size.width / 1280.0;
    const std::shared_ptr<const Room> room = roomFor(size, params.room);
    cv::Mat picture = room->blurred.clone();

    if (params.showTarget) {
        // The marker: a red disc in a black ring, as calibration cards are printed.
        const double radius = params.targetRadius * s;
        const double outer = radius + std::max(3.0, 0.3 * radius);
        // The pixels the target touches, and those its blur reaches.
        const int reach = int(std::ceil(outer)) + 2;
        const int kernel = std::max(1, int(std::lrint(room->sigma * 3 * 2 + 1)) | 1) / 2 + 1;
        const cv::Rect frame(cv::Point(), size);
        const cv::Rect drawn = cv::Rect(int(std::floor(params.target.x)) - reach,
                                        int(std::floor(params.target.y)) - reach, 2 * reach + 2, 2 * reach + 2) &
                               frame;
        if (!drawn.empty()) {
            const auto grow = [&](const cv::Rect &r, int by) {
                return cv::Rect(r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by) & frame;
            };
            const cv::Rect blurredPart = grow(drawn, kernel);
            const cv::Rect work = grow(blurredPart, kernel);
            // The room through the lens around the target, the target drawn and lit anew.
            cv::Mat lensed = room->lensed(work).clone();
            cv::Mat target = room->plain(drawn).clone();
            const cv::Point c(int(std::lrint((params.target.x - drawn.x) * 16)),
                              int(std::lrint((params.target.y - drawn.y) * 16)));
            cv::circle(target, c, int(std::lrint(outer * 16)), cv::Scalar(15, 15, 15), cv::FILLED, cv::LINE_AA, 4);
            cv::circle(target, c, int(std::lrint(radius * 16)), cv::Scalar(0, 0, 255), cv::FILLED, cv::LINE_AA, 4);
            applyLight(target, room->light(drawn));
            target.copyTo(lensed(drawn - work.tl()));
            // Blurred as a whole picture would be: every pixel kept has all its neighbours here.
            cv::Mat blurred;
            cv::GaussianBlur(lensed, blurred, cv::Size(0, 0), room->sigma);
            blurred(blurredPart - work.tl()).copyTo(picture(blurredPart));
        }
    }

    // Sensor noise: a window of the room's grain that moves from picture to picture.
    cv::RNG noise(0x27d4eb2fu ^ (params.seed * 2246822519u));
    const int samples = size.area() * 3;
    const int offset = noise.uniform(0, samples);
    const cv::Mat grain(size, CV_16SC3, const_cast<short *>(room->noise.ptr<short>() + offset));
    cv::Mat out;
    picture.convertTo(out, CV_16SC3);
    out += grain;
    out.convertTo(out, CV_8UC3);
    return out;
}
