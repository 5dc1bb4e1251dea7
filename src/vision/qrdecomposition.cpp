/*
 * Factors a matrix into Q and R with Givens rotations. decompose zeroes each entry below the
 * diagonal, column by column, and applies every rotation to both R and an identity matrix, which
 * becomes Q once transposed. solve then back-substitutes R x = Q^T b. m_rotation carries each
 * rotation from computeRotation to rotateRows, so each row pair needs that order of calls.
 */
#include "vision/qrdecomposition.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

QRDecomposition::QRDecomposition()
    : m_q(1, 1)
    , m_r(1, 1)
    , m_rotation(Matrix::identity(2))
{
}

// Example with a = 3 and b = 4: t = 0.75, e = 1.25, sn = -0.8 and cs = 0.6. rotateRows then gives
// 4·0.6 + 3·(−0.8) = 0 in row j and 3·0.6 + 4·0.8 = 5 in row i.
void QRDecomposition::computeRotation(double a, double b)
{
    double cs;
    double sn;
    if (b == 0.0) {
        cs = a >= 0.0 ? 1.0 : -1.0;
        sn = 0.0;
    } else if (a == 0.0) {
        cs = 0.0;
        sn = b >= 0.0 ? -1.0 : 1.0;
    } else if (std::fabs(b) > std::fabs(a)) {
        const double t = a / b;
        const double e = std::sqrt(t * t + 1.0);
        sn = -1.0 / e;
        cs = -t * sn;
    } else {
        const double t = b / a;
        const double e = std::sqrt(t * t + 1.0);
        cs = 1.0 / e;
        sn = -t * cs;
    }
    m_rotation(0, 0) = cs;
    m_rotation(0, 1) = -sn;
    m_rotation(1, 0) = sn;
    m_rotation(1, 1) = cs;
}

void QRDecomposition::rotateRows(Matrix &m, std::uint32_t i, std::uint32_t j) const
{
    const double cs = m_rotation(0, 0);
    const double sn = m_rotation(1, 0);
    for (std::uint32_t k = 0; k < m.columns(); ++k) {
        const double g = m(i, k);
        const double h = m(j, k);
        m(j, k) = h * cs + g * sn;
        m(i, k) = g * cs - h * sn;
    }
}

void QRDecomposition::decompose(const Matrix &a)
{
    const std::uint32_t m = a.rows();
    const std::uint32_t n = a.columns();
    m_q = Matrix::identity(m);
    m_r = a;
    const std::uint32_t steps = std::min(m - 1, n);
    for (std::uint32_t i = 0; i < steps; ++i) {
        for (std::uint32_t j = i + 1; j < m; ++j) {
            computeRotation(m_r(i, i), m_r(j, i));
            rotateRows(m_r, i, j);
            rotateRows(m_q, i, j);
        }
    }
    // The rows were rotated as G·I, so the transpose gives the Q with a = Q R.
    m_q = Matrix::transpose(m_q);
}

Matrix QRDecomposition::solve(const Matrix &b) const
{
    const std::uint32_t n = m_r.columns();
    if (n == 0)
        throw std::range_error("invalid matrix size");
    const Matrix y = Matrix::multiply(Matrix::transpose(m_q), b);
    Matrix x(1, n);
    // Back substitution runs from the last row up into a 1 x n row; R's diagonal is divided by
    // unchecked.
    for (std::uint32_t i = n; i-- > 0;) {
        double value = y(i, 0);
        for (std::uint32_t j = i + 1; j < n; ++j)
            value -= x(0, j) * m_r(i, j);
        x(0, i) = value / m_r(i, i);
    }
    return x;
}
