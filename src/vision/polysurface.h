#pragma once

#include <QPointF>
#include <QString>

#include <array>
#include <vector>

// Two-dimensional polynomial maps from the eye picture to the front picture:
// each front coordinate is a polynomial in both eye coordinates. The eye
// coordinates are centred and scaled to about +-1 before anything is
// computed, and the least squares are solved by Householder QR on the design
// matrix itself, never by the normal equations: a third-order polynomial of
// raw pixel values (600^3) is far too ill-conditioned for those.
namespace PolySurface {

// The forms, by their terms (u, v the centred and scaled eye coordinates).
enum Form : int {
    FIRST_CROSS = 0,  // 1, u, v, uv                              (4 terms)
    SECOND = 1,       // + u^2, v^2                               (6 terms)
    SECOND_CROSS = 2, // + u^2 v, u v^2                           (8 terms)
    THIRD = 3,        // + u^3, v^3: the full third order         (10 terms)
};
constexpr int formCount = 4;
constexpr int maxTerms = 10;

int termCount(Form form);
// "2-D first order", ... for the user.
QString formName(Form form);

// One calibration point: where the eye was (eye-picture pixels, sub-pixel)
// while the wearer looked at `front` (front-picture pixels).
struct Correspondence
{
    double eyeX = 0, eyeY = 0;
    double frontX = 0, frontY = 0;
};

// A fitted map. Default constructed: not fitted, maps to (0, 0).
struct Surface
{
    int form = -1; // a Form once fitted
    double centreX = 0, centreY = 0; // eye centring
    double scaleX = 1, scaleY = 1;   // eye half-ranges
    std::array<double, maxTerms> x{}; // coefficients of the front x, term order as in Form
    std::array<double, maxTerms> y{};

    bool isFitted() const { return form >= 0; }
    QPointF map(double eyeX, double eyeY) const;
};

// Least squares of `form` through `points`. False, with a sentence for the
// user in `error`, when there are fewer points than terms or the points do
// not determine the form (all on a line, the same eye position twice).
bool fit(Form form, const std::vector<Correspondence> &points, Surface *surface, QString *error = nullptr);

// Root mean square, over the points, of the distance (front pixels) between
// each point's target and where the form fitted without that point maps its
// eye position. Negative when some fit without one point is impossible.
double leaveOneOutError(Form form, const std::vector<Correspondence> &points);

// The automatic choice: among the forms with at most (points - 2) terms, the
// one with the smallest leave-one-point-out error; the simplest of those
// within 5% (or 0.01 px) of the smallest, since a form holding the true one
// fits as well and its extra terms only follow the noise.
struct Choice
{
    int form = -1;        // -1: no form can be fitted
    double error = -1;    // its leave-one-point-out error, front pixels
    std::array<double, formCount> errors{{-1, -1, -1, -1}}; // every form's (-1: not tried)
    QString message;      // why nothing was chosen
};
Choice choose(const std::vector<Correspondence> &points);

} // namespace PolySurface
