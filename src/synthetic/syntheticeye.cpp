#include "synthetic/syntheticeye.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

double smoothstep(double a, double b, double x)
{
    const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Low-frequency texture in [-1, 1]: a few random values per side, smoothly enlarged.
cv::Mat lowFrequency(cv::RNG &rng, cv::Size cells, cv::Size size)
{
    cv::Mat small(cells, CV_32F);
    rng.fill(small, cv::RNG::UNIFORM, -1.f, 1.f);
    cv::Mat big;
    cv::resize(small, big, size, 0, 0, cv::INTER_CUBIC);
    return big;
}

// The eye opening: an upper lid that comes down to the lower one as the eye
// closes.
struct Lids
{
    cv::Point2d centre;
    double halfWidth;
    double upperOpen;
    double lower;
    double openness;

    double u(double x) const { return (x - centre.x) / halfWidth; }
    // The lower lid rises and flattens a little as the eye closes, so that
    // the closed eye is a gentle curve.
    double lowerAt(double x) const
    {
        const double k = 1 - u(x) * u(x);
        return centre.y + lower * k * (0.5 + 0.5 * openness);
    }
    double upperAt(double x) const
    {
        const double k = 1 - u(x) * u(x);
        const double open = centre.y - upperOpen * k;
        const double low = lowerAt(x);
        return low - (low - open) * openness;
    }
    bool inside(double x, double y) const { return std::abs(u(x)) < 1 && y > upperAt(x) && y < lowerAt(x); }
};

} // namespace

cv::Point2d SyntheticEye::eyeCentre(const cv::Size &size)
{
    return cv::Point2d(0.5 * size.width, 0.53 * size.height);
}

cv::Mat SyntheticEye::render(const SyntheticEyeParams &params, SyntheticEyeTruth *truth)
{
    const cv::Size size = params.size;
    const double s = size.width / 640.0;
    const cv::Point2d eye = eyeCentre(size);
    cv::RNG person(0x9e3779b9u ^ params.person);
    cv::RNG noise(0x85ebca6bu ^ (params.seed * 2654435761u));

    const Lids lids{cv::Point2d(eye.x, eye.y - 8 * s), 235 * s, 120 * s, 98 * s, std::clamp(params.openness, 0.0, 1.0)};

    // The eye turns: the pupil and iris are foreshortened along the direction
    // of the turn, as a disc on a sphere of the eyeball's radius.
    const cv::Point2d offset = params.pupil - eye;
    const double eyeball = 260 * s;
    const double turn = std::min(0.95, std::hypot(offset.x, offset.y) / eyeball);
    // A rig that models its camera gives the foreshortening itself.
    const bool given = params.squash > 0;
    const double squash = given ? std::min(1.0, params.squash) : std::sqrt(1 - turn * turn);
    const double along = given ? params.squashAngle : std::atan2(offset.y, offset.x);
    const double ca = std::cos(along), sa = std::sin(along);
    const double pupilR = params.pupilRadius, irisR = 98 * s;

    const cv::Mat skin = lowFrequency(person, cv::Size(12, 9), size);
    const cv::Mat fine = lowFrequency(person, cv::Size(80, 60), size);
    std::vector<double> irisTexture(360);
    for (double &t : irisTexture)
        t = person.uniform(-1.0, 1.0);
    std::vector<double> irisSmooth(360);
    for (int i = 0; i < 360; ++i)
        irisSmooth[size_t(i)] = 0.5 * irisTexture[size_t(i)] + 0.25 * irisTexture[size_t((i + 1) % 360)] +
                                0.25 * irisTexture[size_t((i + 359) % 360)];
    const double irisBase = person.uniform(105.0, 130.0);
    const double skinBase = person.uniform(165.0, 180.0);
    const double pupilBase = person.uniform(16.0, 26.0);

    // The lids per column; terms below 0.05 grey levels are skipped.
    std::vector<double> columnU(size_t(size.width)), upper(size_t(size.width)), lower(size_t(size.width));
    for (int x = 0; x < size.width; ++x) {
        columnU[size_t(x)] = lids.u(x);
        upper[size_t(x)] = lids.upperAt(x);
        lower[size_t(x)] = lids.lowerAt(x);
    }
    const auto fading = [](double distance, double scale) {
        return distance < 8 * scale ? std::exp(-distance / scale) : 0.0;
    };
    const double reach = irisR + 2;

    cv::Mat picture(size, CV_32F);
    long long pupilPixels = 0, pupilVisible = 0;
    for (int y = 0; y < size.height; ++y) {
        float *row = picture.ptr<float>(y);
        const float *skinRow = skin.ptr<float>(y);
        const float *fineRow = fine.ptr<float>(y);
        const double dy = y - params.pupil.y;
        for (int x = 0; x < size.width; ++x) {
            const double u = columnU[size_t(x)], up = upper[size_t(x)], low = lower[size_t(x)];
            // Position in the turned disc's frame: "a" along the turn (squashed), "b" across.
            const double dx = x - params.pupil.x;
            double a = 0, b = 0, rho = 1e9;
            if (std::abs(dx) < reach && std::abs(dy) < reach) {
                a = (dx * ca + dy * sa) / squash;
                b = -dx * sa + dy * ca;
                rho = std::sqrt(a * a + b * b);
            }
            const bool open = std::abs(u) < 1 && y > up && y < low;
            if (rho < pupilR) {
                ++pupilPixels;
                if (open)
                    ++pupilVisible;
            }
            double v;
            if (open) {
                // Shadow of the upper lid and its lashes on the eyeball.
                const double shadow = 35 * fading(y - up, 7 * s);
                const double sclera = 188 - 30 * u * u + 6 * fineRow[x] - shadow;
                if (rho < irisR + 1.5) {
                    const int deg = int((std::atan2(b, a) + CV_PI) * 180 / CV_PI) % 360;
                    double iris = irisBase + 18 * irisSmooth[size_t(deg)] * (0.4 + 0.6 * rho / irisR) + 5 * fineRow[x];
                    iris -= 40 * smoothstep(irisR - 14 * s, irisR, rho); // limbus
                    iris -= shadow;
                    const double pupil = pupilBase; // a hole: no texture
                    const double p = smoothstep(pupilR - 0.8, pupilR + 0.8, rho);
                    const double e = smoothstep(irisR - 1.5, irisR + 1.5, rho);
                    v = (1 - e) * ((1 - p) * pupil + p * iris) + e * sclera;
                } else {
                    v = sclera;
                }
            } else {
                v = skinBase + 14 * skinRow[x] + 4 * fineRow[x];
                // Crease above the upper lid, darker lid margins; both fade out
                // towards the corners of the eye.
                if (std::abs(u) < 1) {
                    const double fade = std::sqrt(1 - u * u);
                    const double above = up - y, below = y - low;
                    if (above > 0) {
                        const double crease = (above - 45 * s) / (14 * s);
                        v -= fade *
                             (50 * fading(above, 4 * s) + (std::abs(crease) < 3 ? 22 * std::exp(-crease * crease) : 0));
                    }
                    if (below > 0)
                        v -= fade * 35 * fading(below, 4 * s);
                }
            }
            row[x] = float(v);
        }
    }

    // The lash line: a continuous dark band along the upper lid's edge that
    // becomes the dark seam of a closed eye.
    {
        std::vector<cv::Point> seam;
        for (double u = -0.97; u <= 0.97; u += 0.02) {
            const double x = lids.centre.x + u * lids.halfWidth;
            seam.emplace_back(int(x * 16), int((lids.upperAt(x) - 1.0 * s) * 16));
        }
        const std::vector<std::vector<cv::Point>> seams{seam};
        // Closing, the upper lashes mat with the lower ones into a wider fringe.
        const double width = (3 + 5 * (1 - lids.openness)) * s;
        cv::polylines(picture, seams, false, cv::Scalar(70 - 15 * (1 - lids.openness)),
                      std::max(2, int(std::lrint(width))), cv::LINE_AA, 4);
    }

    // Lashes: curved, tapering hairs rooted along the lid edges, in loose
    // clumps. Upper lashes sweep up and outwards when the eye is open and
    // hang down over the closed lid; lower ones are short and fainter.
    const double open = lids.openness;
    const auto lash = [&](double u, double rootY, double length, double rise, double curl, double shade, double width) {
        const double x0 = lids.centre.x + u * lids.halfWidth;
        const double out = u * 0.7 + person.uniform(-0.12, 0.12); // lean away from the eye's middle
        std::vector<cv::Point> hair;
        for (int k = 0; k <= 5; ++k) {
            const double t = k / 5.0;
            const double x = x0 + length * out * (0.4 * t + curl * t * t);
            const double y = rootY + length * rise * (t - 0.3 * curl * t * t);
            hair.emplace_back(int(x * 16), int(y * 16));
        }
        // Thicker and darker at the root.
        const int root = std::max(1, int(std::lrint(width * s)));
        for (int k = 0; k < 5; ++k)
            cv::line(picture, hair[size_t(k)], hair[size_t(k + 1)], cv::Scalar(shade + 8 * k),
                     k < 2 ? root : std::max(1, root - 1), cv::LINE_AA, 4);
    };
    for (int i = 0; i < 70; ++i) {
        const double clump = std::floor(i / 3.0) * 3;
        const double u = -0.93 + 1.86 * (clump + person.uniform(0.0, 2.5)) / 70;
        const double x = lids.centre.x + u * lids.halfWidth;
        const double length = (24 + 20 * (1 - u * u)) * s * person.uniform(0.75, 1.2);
        const double rise = -(0.35 + 0.65 * open) + (1 - open) * 0.95; // up (negative) when open
        lash(u, lids.upperAt(x) - 1.5 * s, length, rise, person.uniform(0.3, 0.8), person.uniform(45.0, 70.0), 2.5);
    }
    for (int i = 0; i < 30; ++i) {
        const double u = -0.8 + 1.6 * (i + person.uniform(0.0, 1.0)) / 30;
        const double x = lids.centre.x + u * lids.halfWidth;
        lash(u, lids.lowerAt(x) + 1.0 * s, 8 * s * person.uniform(0.7, 1.2), 1.0, 0.3, person.uniform(95.0, 115.0),
             1.0);
    }

    // LED reflections on the cornea: they follow the eye by half its turn.
    static const cv::Point2d leds[3] = {{-22, 14}, {24, 12}, {2, -24}};
    int glintsShown = 0;
    for (int i = 0; i < std::clamp(params.glints, 0, 3); ++i) {
        const cv::Point2d g = eye + 0.55 * offset + leds[i] * s;
        if (!lids.inside(g.x, g.y - 3 * s) || !lids.inside(g.x, g.y + 3 * s))
            continue;
        ++glintsShown;
        cv::circle(picture, cv::Point(int(g.x * 16), int(g.y * 16)), int(5.5 * s * 16), cv::Scalar(225), cv::FILLED,
                   cv::LINE_AA, 4);
        cv::circle(picture, cv::Point(int(g.x * 16), int(g.y * 16)), int(3.5 * s * 16), cv::Scalar(400), cv::FILLED,
                   cv::LINE_AA, 4);
    }

    // Lens: slight blur and vignetting, then the sensor's noise.
    cv::GaussianBlur(picture, picture, cv::Size(0, 0), 1.1 * s);
    const double corner = std::hypot(size.width / 2.0, size.height / 2.0);
    for (int y = 0; y < size.height; ++y) {
        float *row = picture.ptr<float>(y);
        for (int x = 0; x < size.width; ++x) {
            const double cx = x - size.width / 2.0, cy = y - size.height / 2.0;
            const double d2 = (cx * cx + cy * cy) / (corner * corner);
            row[x] *= float(1 - 0.35 * d2 * std::sqrt(d2));
        }
    }
    // Shot noise grows with the signal: dark parts are quieter than the skin.
    cv::Mat grain(size, CV_32F);
    noise.fill(grain, cv::RNG::NORMAL, 0.0, 1.0);
    for (int y = 0; y < size.height; ++y) {
        float *row = picture.ptr<float>(y);
        const float *g = grain.ptr<float>(y);
        for (int x = 0; x < size.width; ++x)
            row[x] += g[x] * std::sqrt(0.5f + 0.04f * std::max(0.f, row[x]));
    }

    cv::Mat grey;
    picture.convertTo(grey, CV_8U);
    cv::Mat bgr;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);

    if (truth) {
        truth->pupil = params.pupil;
        truth->pupilRadius = pupilR;
        truth->visible = pupilPixels > 0 ? double(pupilVisible) / double(pupilPixels) : 0.0;
        truth->closed = truth->visible < 0.2;
        truth->glints = glintsShown;
    }
    return bgr;
}
