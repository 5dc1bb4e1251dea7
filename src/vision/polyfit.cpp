/*
 * Fits a polynomial by least squares. It builds the design matrix of powers of x, forms the normal
 * equations with the Matrix helpers and solves them with QRDecomposition.
 */
#include "vision/polyfit.h"

#include "vision/matrix.h"
#include "vision/qrdecomposition.h"

#include <stdexcept>

std::vector<double> polyfit(const std::vector<double> &x, const std::vector<double> &y, int degree)
{
    if (x.size() != y.size())
        throw std::invalid_argument("X and Y vector sizes do not match");
    // Guards the cast of the point count to the 32-bit sizes Matrix takes. Zero points fail later
    // in the Matrix constructor.
    if (degree < 0 || x.size() > 0xffffffffu)
        throw std::range_error("invalid matrix size");
    const auto n = static_cast<std::uint32_t>(x.size());
    const auto terms = static_cast<std::uint32_t>(degree) + 1;

    Matrix a(n, terms);
    Matrix b(n, 1);
    for (std::uint32_t i = 0; i < n; ++i) {
        double power = 1.0;
        for (std::uint32_t k = 0; k < terms; ++k) {
            a(i, k) = power;
            // Row i holds 1, x, x^2, and so on. For example, x = 2 with degree 2 gives 1, 2, 4.
            power *= x[i];
        }
        b(i, 0) = y[i];
    }

    const Matrix at = Matrix::transpose(a);
    // A^T A is a terms x terms matrix, and A^T y is terms x 1.
    const Matrix normal = Matrix::multiply(at, a);
    const Matrix v = Matrix::multiply(at, b);

    QRDecomposition qr;
    qr.decompose(normal);
    const Matrix solution = qr.solve(v);

    std::vector<double> coefficients(terms);
    for (std::uint32_t k = 0; k < terms; ++k)
        coefficients[k] = solution(0, k);
    return coefficients;
}
