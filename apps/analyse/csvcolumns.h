#pragma once

#include "vision/eye.h"

#include <QString>

#include <opencv2/core/types.hpp>

#include <string>
#include <vector>

// One analysed picture as the CSV reports it.
struct CsvRow
{
    int frame = 0; // index in the input, skipped pictures counted
    long long timestampUs = 0;
    Visage_::Eye eye;
    cv::Point origin;       // frame pixels of the searched region (the ellipse's origin)
    long long detectUs = 0; // duration of the search
    QString source;         // picture file, or the movie's name
};

// A column of the results CSV: its name, what it holds (with its unit) and
// how a row writes it. The list of columns is this one table: the header,
// the rows and the --help text all come from it, and new columns go at its end.
struct CsvColumn
{
    const char *name;
    const char *meaning;
    void (*write)(const CsvRow &row, std::string &field);
};

const std::vector<CsvColumn> &csvColumns();
// The header line, the names joined by commas, with its line end.
std::string csvHeader();
// One row with its line end; text fields are quoted when they hold a comma,
// a quote or a line end.
std::string csvLine(const CsvRow &row);
// One line per column, "  name  meaning", for --help.
QString csvColumnHelp();
// Which columns to trust on rows of frames reported closed.
extern const char kClosedRowsNote[];
