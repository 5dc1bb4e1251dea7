/*
 * Stores a fixed-size matrix as one row-major vector of doubles. Every element access is
 * bounds-checked, and multiply and transpose build new matrices through those checked accessors. A
 * size of zero on either side is refused at construction, so every matrix has at least one
 * element.
 */
#include "vision/matrix.h"

#include <stdexcept>

Matrix::Matrix(std::uint32_t rows, std::uint32_t columns)
    : m_rows(rows)
    , m_columns(columns)
{
    if (rows == 0 || columns == 0)
        throw std::range_error("invalid matrix size");
    // The product is taken in size_t, so large row and column counts cannot wrap in 32-bit
    // arithmetic.
    m_data.assign(std::size_t(rows) * columns, 0.0);
}

Matrix Matrix::identity(std::uint32_t n)
{
    // n = 0 throws range_error through the constructor.
    Matrix m(n, n);
    for (std::uint32_t i = 0; i < n; ++i)
        m(i, i) = 1.0;
    return m;
}

double &Matrix::operator()(std::uint32_t i, std::uint32_t j)
{
    if (i >= m_rows || j >= m_columns)
        throw std::out_of_range("position out of range");
    // Element (i, j) sits at i * columns + j. For example, in a 3 x 4 matrix, (1, 2) is at index
    // 6.
    return m_data[std::size_t(i) * m_columns + j];
}

double Matrix::operator()(std::uint32_t i, std::uint32_t j) const
{
    if (i >= m_rows || j >= m_columns)
        throw std::out_of_range("position out of range");
    return m_data[std::size_t(i) * m_columns + j];
}

Matrix Matrix::multiply(const Matrix &a, const Matrix &b)
{
    if (a.m_columns != b.m_rows)
        throw std::domain_error("matrix dimensions are not multiplicable");
    Matrix result(a.m_rows, b.m_columns);
    // Each result element is the dot product of row i of a with column j of b.
    for (std::uint32_t i = 0; i < a.m_rows; ++i) {
        for (std::uint32_t j = 0; j < b.m_columns; ++j) {
            double sum = 0.0;
            for (std::uint32_t k = 0; k < a.m_columns; ++k)
                sum += a(i, k) * b(k, j);
            result(i, j) = sum;
        }
    }
    return result;
}

Matrix Matrix::transpose(const Matrix &a)
{
    Matrix result(a.m_columns, a.m_rows);
    for (std::uint32_t i = 0; i < a.m_rows; ++i)
        for (std::uint32_t j = 0; j < a.m_columns; ++j)
            result(j, i) = a(i, j);
    return result;
}
