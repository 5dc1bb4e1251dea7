#pragma once

#include "vision/matrix.h"

// QR decomposition of a matrix by Givens rotations, and the solution of
// R x = Q^T b by back substitution. No pivot is tested: a singular system
// gives infinite or undefined values, not an exception.
class QRDecomposition
{
public:
    QRDecomposition();

    // Fills Q and R so that a = Q x R, R upper triangular.
    void decompose(const Matrix &a);

    // x (1 x columns(R)) with R x = Q^T b; b has rows(Q) rows.
    Matrix solve(const Matrix &b) const;

    const Matrix &q() const { return m_q; }
    const Matrix &r() const { return m_r; }

private:
    // Stores in m_rotation the rotation that zeroes b against a.
    void computeRotation(double a, double b);
    // Applies the current rotation to rows i and j of m.
    void rotateRows(Matrix &m, std::uint32_t i, std::uint32_t j) const;

    Matrix m_q;
    Matrix m_r;
    Matrix m_rotation; // [[cs, -sn], [sn, cs]]
};
