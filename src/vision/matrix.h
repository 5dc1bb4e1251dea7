#pragma once

#include <cstdint>
#include <vector>

// A dense row-major matrix of doubles with bounds-tested element access.
// Errors throw standard exceptions with fixed messages:
//   std::range_error("invalid matrix size")         rows or columns is 0
//   std::out_of_range("position out of range")      element outside the matrix
//   std::domain_error("matrix dimensions are not multiplicable")
class Matrix
{
public:
    // A rows x columns zero matrix.
    Matrix(std::uint32_t rows, std::uint32_t columns);

    // The n x n identity.
    static Matrix identity(std::uint32_t n);

    double &operator()(std::uint32_t i, std::uint32_t j);
    double operator()(std::uint32_t i, std::uint32_t j) const;

    std::uint32_t rows() const { return m_rows; }
    std::uint32_t columns() const { return m_columns; }

    // a x b, rows(a) x columns(b).
    static Matrix multiply(const Matrix &a, const Matrix &b);
    static Matrix transpose(const Matrix &a);

private:
    std::vector<double> m_data;
    std::uint32_t m_rows;
    std::uint32_t m_columns;
};
