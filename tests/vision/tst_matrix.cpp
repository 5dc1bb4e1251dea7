// Protects the least-squares fit behind calibration: exact fits of known
// polynomials, the exception types and messages, and silent non-finite results.
#include "vision/matrix.h"
#include "vision/polyfit.h"
#include "vision/qrdecomposition.h"

#include <QtTest>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

// Both types must be declared as metatypes before QTest can hold them in data columns.
Q_DECLARE_METATYPE(std::vector<double>)
Q_DECLARE_METATYPE(std::function<void()>)

class TestMatrix : public QObject
{
    Q_OBJECT
private slots:
    void polyfitExact_data();
    void polyfitExact();
    void errors_data();
    void errors();
    void multiplyAndTranspose();
    void decomposeRebuildsInput_data();
    void decomposeRebuildsInput();
    void singularGivesNonFiniteWithoutThrow();
};

// Expected coefficients run from the constant term upward: the line y = 1 + 2x gives {1, 2}.
void TestMatrix::polyfitExact_data()
{
    QTest::addColumn<std::vector<double>>("x");
    QTest::addColumn<std::vector<double>>("y");
    QTest::addColumn<int>("degree");
    QTest::addColumn<std::vector<double>>("expected");
    QTest::newRow("line") << std::vector<double>{0, 1, 2} << std::vector<double>{1, 3, 5} << 1
                          << std::vector<double>{1, 2};
    QTest::newRow("parabola") << std::vector<double>{-1, 0, 1} << std::vector<double>{1, 0, 1} << 2
                              << std::vector<double>{0, 0, 1};
    // x averages 1.5 and y averages 2; the sums of (x - 1.5)(y - 2) and of (x - 1.5)² are 3 and 5,
    // so the slope is 0.6 and the intercept is 2 - 0.6 x 1.5 = 1.1.
    QTest::newRow("noisy line, least squares") << std::vector<double>{0, 1, 2, 3}
                                               << std::vector<double>{1, 2, 2, 3} << 1
                                               << std::vector<double>{1.1, 0.6};
    // Every point lies on y = 10 + 3x (for example, -40 gives -110), so the fit must be exact.
    QTest::newRow("eye pixels to screen pixels")
        << std::vector<double>{-40, -12, 3, 25, 61} << std::vector<double>{-110, -26, 19, 85, 193} << 1
        << std::vector<double>{10, 3};
}

void TestMatrix::polyfitExact()
{
    QFETCH(std::vector<double>, x);
    QFETCH(std::vector<double>, y);
    QFETCH(int, degree);
    QFETCH(std::vector<double>, expected);
    const std::vector<double> c = polyfit(x, y, degree);
    QCOMPARE(c.size(), expected.size());
    for (std::size_t k = 0; k < c.size(); ++k)
        QVERIFY2(std::fabs(c[k] - expected[k]) < 1e-9, qPrintable(QString("c%1 = %2").arg(k).arg(c[k], 0, 'g', 17)));
}

// Each row wraps one failing call and names the standard exception class it must throw, along with
// its exact what() text.
void TestMatrix::errors_data()
{
    QTest::addColumn<std::function<void()>>("call");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("message");
    QTest::newRow("0 x 3") << std::function<void()>([] { Matrix(0, 3); }) << "range" << "invalid matrix size";
    QTest::newRow("3 x 0") << std::function<void()>([] { Matrix(3, 0); }) << "range" << "invalid matrix size";
    QTest::newRow("identity 0") << std::function<void()>([] { Matrix::identity(0); }) << "range"
                                << "invalid matrix size";
    // Row 2 of a 2-row matrix and column 3 of a 3-column matrix are each one past the end; both
    // the non-const and the const accessor are covered.
    QTest::newRow("row out") << std::function<void()>([] { Matrix m(2, 3); m(2, 0) = 1; }) << "out_of_range"
                             << "position out of range";
    QTest::newRow("column out") << std::function<void()>([] { const Matrix m(2, 3); (void)m(0, 3); })
                                << "out_of_range" << "position out of range";
    QTest::newRow("2x3 by 2x3") << std::function<void()>([] { Matrix::multiply(Matrix(2, 3), Matrix(2, 3)); })
                                << "domain" << "matrix dimensions are not multiplicable";
    QTest::newRow("sizes differ") << std::function<void()>([] { polyfit({1, 2, 3}, {1, 2}, 1); }) << "invalid"
                                  << "X and Y vector sizes do not match";
    // With no points, polyfit ends in the same size error as a matrix with zero rows.
    QTest::newRow("no points") << std::function<void()>([] { polyfit({}, {}, 1); }) << "range"
                               << "invalid matrix size";
    // solve needs a b with as many rows as the decomposed matrix; two rows against three is
    // refused as a multiplication error.
    QTest::newRow("solve, b too short") << std::function<void()>([] {
        QRDecomposition qr;
        qr.decompose(Matrix::identity(3));
        qr.solve(Matrix(2, 1));
    }) << "domain" << "matrix dimensions are not multiplicable";
}

void TestMatrix::errors()
{
    QFETCH(std::function<void()>, call);
    QFETCH(QString, type);
    QFETCH(QString, message);
    // If nothing is thrown, caught stays empty and the first comparison fails; an exception of any
    // other class is not caught here.
    QString caught;
    QString what;
    // None of the four classes derives from another, so the order of the catch clauses does not
    // decide which one matches.
    try {
        call();
    } catch (const std::invalid_argument &e) {
        caught = "invalid";
        what = e.what();
    } catch (const std::domain_error &e) {
        caught = "domain";
        what = e.what();
    } catch (const std::out_of_range &e) {
        caught = "out_of_range";
        what = e.what();
    } catch (const std::range_error &e) {
        caught = "range";
        what = e.what();
    }
    QCOMPARE(caught, type);
    QCOMPARE(what, message);
}

void TestMatrix::multiplyAndTranspose()
{
    // a is filled row by row with 1 to 6, and b(j, i) = 10 a(i, j), so b is ten times the
    // transpose of a.
    Matrix a(2, 3);
    Matrix b(3, 2);
    double v = 1;
    for (std::uint32_t i = 0; i < 2; ++i)
        for (std::uint32_t j = 0; j < 3; ++j) {
            a(i, j) = v;
            b(j, i) = 10 * v;
            ++v;
        }
    const Matrix c = Matrix::multiply(a, b);
    QCOMPARE(c.rows(), 2u);
    QCOMPARE(c.columns(), 2u);
    // [[1 2 3][4 5 6]] x [[10 40][20 50][30 60]]
    QCOMPARE(c(0, 0), 140.0);
    QCOMPARE(c(0, 1), 320.0);
    QCOMPARE(c(1, 0), 320.0);
    QCOMPARE(c(1, 1), 770.0);
    const Matrix t = Matrix::transpose(a);
    QCOMPARE(t.rows(), 3u);
    QCOMPARE(t.columns(), 2u);
    // t(2, 1) is a(1, 2), which is 6.
    QCOMPARE(t(2, 1), 6.0);
    // A new matrix starts with every entry at zero.
    QCOMPARE(Matrix(2, 2)(1, 1), 0.0);
}

// Values are given row by row; the rows cover square, tall, wide and 1 x 1 shapes, plus zeros on
// the diagonal.
void TestMatrix::decomposeRebuildsInput_data()
{
    QTest::addColumn<std::uint32_t>("rows");
    QTest::addColumn<std::uint32_t>("columns");
    QTest::addColumn<std::vector<double>>("values");
    QTest::newRow("3x3") << 3u << 3u << std::vector<double>{4, -2, 1, 3, 6, -4, 2, 1, 8};
    QTest::newRow("zeros on the diagonal") << 3u << 3u << std::vector<double>{0, 2, 1, 0, 0, 3, -5, 1, 0};
    QTest::newRow("tall 4x2") << 4u << 2u << std::vector<double>{1, 2, -3, 4, 5, 0, 7, -8};
    QTest::newRow("wide 2x3") << 2u << 3u << std::vector<double>{1, 2, 3, 4, 5, 6};
    QTest::newRow("1x1") << 1u << 1u << std::vector<double>{-7};
}

void TestMatrix::decomposeRebuildsInput()
{
    QFETCH(std::uint32_t, rows);
    QFETCH(std::uint32_t, columns);
    QFETCH(std::vector<double>, values);
    Matrix a(rows, columns);
    for (std::uint32_t i = 0; i < rows; ++i)
        for (std::uint32_t j = 0; j < columns; ++j)
            a(i, j) = values[i * columns + j];
    QRDecomposition qr;
    qr.decompose(a);
    // Q times R must give back A within 1e-12 over A's own rows and columns, and R must be zero
    // below its diagonal there.
    const Matrix back = Matrix::multiply(qr.q(), qr.r());
    for (std::uint32_t i = 0; i < rows; ++i)
        for (std::uint32_t j = 0; j < columns; ++j) {
            QVERIFY(std::fabs(back(i, j) - a(i, j)) < 1e-12);
            if (j < i)
                QVERIFY(std::fabs(qr.r()(i, j)) < 1e-12);
        }
}

// A fit that cannot be solved must still return one coefficient per term, with at least one of
// them not finite, instead of throwing.
void TestMatrix::singularGivesNonFiniteWithoutThrow()
{
    // One distinct x for two coefficients: the normal equations are singular.
    std::vector<double> c;
    try {
        c = polyfit({4, 4, 4}, {1, 2, 3}, 1);
    } catch (...) {
        QFAIL("a singular fit must not throw");
    }
    QCOMPARE(c.size(), std::size_t(2));
    QVERIFY(!std::isfinite(c[0]) || !std::isfinite(c[1]));
    // A single point for a line.
    c = polyfit({2}, {5}, 1);
    // One point gives one equation for two unknowns, so the result is not finite here either.
    QVERIFY(!std::isfinite(c[0]) || !std::isfinite(c[1]));
}

// QTEST_APPLESS_MAIN runs the slots in order without creating a Qt application object.
QTEST_APPLESS_MAIN(TestMatrix)
#include "tst_matrix.moc"
