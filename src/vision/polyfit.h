#pragma once

#include <vector>

// Least-squares polynomial through (x, y) by the normal equations, solved by
// QR decomposition: coefficients c0 ... c_degree, ck multiplying x^k.
// Throws std::invalid_argument("X and Y vector sizes do not match") when the
// lengths differ and std::range_error("invalid matrix size") for no points.
// Fewer distinct x values than coefficients give non-finite coefficients.
std::vector<double> polyfit(const std::vector<double> &x, const std::vector<double> &y, int degree);
