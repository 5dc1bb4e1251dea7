/*
 * Builds the results CSV from one ordered list of columns. Each column holds a name, a help text
 * and a function that writes one row's field, and the header, each data line and the --help text
 * all walk that same list, so they always match in order and count. Three small helpers turn
 * numbers, integers and text into a field string that the caller reuses. A static_assert makes the
 * build fail if the confidence constants change while the valid column's help text still quotes
 * the old values.
 */
#include "csvcolumns.h"

#include "vision/pupilconfidence.h"

#include <cstdio>

namespace {

// Formats one double with a printf pattern such as "%.3f" into a 64-byte buffer, which is ample
// for these patterns; snprintf truncates rather than overrunning it. The decimal point follows
// LC_NUMERIC, which the analyser sets to "C" so that 0.5 prints as 0.500 and not 0,500.
void number(std::string &field, const char *format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    field = text;
}

void integer(std::string &field, long long value)
{
    field = std::to_string(value);
}

// Quotes a field only when it holds a comma, a double quote, CR or LF, and doubles each inner
// quote. For example, the text a"b,c becomes "a""b,c", while plain.png is left as it is. The check
// and the copy work on the UTF-8 bytes.
void quoted(std::string &field, const QString &text)
{
    const std::string utf8 = text.toStdString();
    if (utf8.find_first_of(",\"\r\n") == std::string::npos) {
        field = utf8;
        return;
    }
    field = "\"";
    for (char c : utf8) {
        if (c == '"')
            field += '"';
        field += c;
    }
    field += '"';
}

// The valid column's help names the shares and the floor.
static_assert(PupilConfidence::seenShare == 0.2 && PupilConfidence::doubtShare == 0.05 &&
                  PupilConfidence::brighterShare == 0.1 && PupilConfidence::floor == 0.035 &&
                  PupilConfidence::typicalMemory == 150,
              "update the valid column's meaning");

} // namespace

// The analyser appends this text to its --help description, after the column list.
const char kClosedRowsNote[] =
    "On rows with closed = 1 the detector found no pupil it trusts: pupil_x, pupil_y, radius, the ellipse and the "
    "glint columns hold its rejected candidate (a shape read as a closed eye, or the dark spot it grew) as it gave "
    "them, and are no pupil measurement unless valid = 1 there (a pupil partly under the lid, outlined well "
    "enough to be seen). Trust frame, timestamp_us, closed, openness, detect_us, source, confidence and valid on "
    "every row, and filter on valid = 1 for pupil positions and sizes.";

// A function-local static builds the table once, on the first call, and every later call returns
// that same table. Each write function must assign the whole field, because csvLine hands the same
// string to every column.
const std::vector<CsvColumn> &csvColumns()
{
    // Keep the order: tables read by column position rely on it.
    static const std::vector<CsvColumn> columns{
        {"frame", "index of the picture in the input, from 0; skipped pictures keep their index",
         [](const CsvRow &r, std::string &f) { integer(f, r.frame); }},
        {"timestamp_us",
         "microseconds; a movie with a .yxf side file: the recorded time (microseconds since 1970-01-01 UTC), "
         "otherwise from 0 at the first frame at the rate (--fps, else the movie's, else 30)",
         [](const CsvRow &r, std::string &f) { integer(f, r.timestampUs); }},
        {"pupil_x", "pupil centre, frame pixels from the left (whole pixels)",
         [](const CsvRow &r, std::string &f) { integer(f, r.eye.centreX); }},
        {"pupil_y", "pupil centre, frame pixels from the top (whole pixels)",
         [](const CsvRow &r, std::string &f) { integer(f, r.eye.centreY); }},
        {"radius", "pupil radius, pixels: half the longer ellipse axis, truncated",
         [](const CsvRow &r, std::string &f) { integer(f, r.eye.radius); }},
        {"closed", "1 when the detector reports the eye closed, else 0",
         [](const CsvRow &r, std::string &f) { integer(f, r.eye.closed ? 1 : 0); }},
        {"openness", "1.00 open, 0.00 closed",
         [](const CsvRow &r, std::string &f) { number(f, "%.2f", r.eye.openness); }},
        {"ellipse_cx", "centre of the fitted pupil ellipse, frame pixels",
         [](const CsvRow &r, std::string &f) { number(f, "%.3f", double(r.eye.ellipse.center.x) + r.origin.x); }},
        {"ellipse_cy", "centre of the fitted pupil ellipse, frame pixels",
         [](const CsvRow &r, std::string &f) { number(f, "%.3f", double(r.eye.ellipse.center.y) + r.origin.y); }},
        {"ellipse_w", "full length of the ellipse's first axis, pixels",
         [](const CsvRow &r, std::string &f) { number(f, "%.3f", r.eye.ellipse.size.width); }},
        {"ellipse_h", "full length of the ellipse's second axis, pixels",
         [](const CsvRow &r, std::string &f) { number(f, "%.3f", r.eye.ellipse.size.height); }},
        {"ellipse_angle", "degrees from the x axis to the first axis, clockwise on the picture (y points down)",
         [](const CsvRow &r, std::string &f) { number(f, "%.3f", r.eye.ellipse.angle); }},
        {"glint_x", "first glint (corneal reflection), frame pixels; the pupil centre when there is none",
         [](const CsvRow &r, std::string &f) { integer(f, r.eye.glintX); }},
        {"glint_y", "first glint, frame pixels; the pupil centre when there is none",
         [](const CsvRow &r, std::string &f) { integer(f, r.eye.glintY); }},
        {"detect_us", "microseconds the search of this picture took",
         [](const CsvRow &r, std::string &f) { integer(f, r.detectUs); }},
        {"source", "the picture's file (folder: its name; list: the line naming it), or the movie's file name",
         [](const CsvRow &r, std::string &f) { quoted(f, r.source); }},
        {"confidence",
         "0.000 to 1.000 (no unit), how far this picture's search can be trusted: the share of the fitted outline "
         "on a dark-inside, bright-outside edge, times the pupil's darkness against its surroundings, its roundness "
         "and its size against the recent trusted pupils",
         [](const CsvRow &r, std::string &f) { number(f, "%.3f", r.eye.confidence); }},
        {"valid",
         "1 when the pupil counts as seen, else 0 (blink, lid or lashes over the pupil, or an unreliable search): "
         "the confidence reaches 0.2 of the recording's typical confidence (the median of the last 150 "
         "confidences of frames read open and seen on it); from 0.05 of it, the frame is seen unless the eye "
         "region's mean grey is a tenth above its typical level over the same frames (a lid over the eye "
         "brightens it); never below 0.035, which alone decides until ten frames were seen open; filter rows on "
         "it for pupil measurements",
         [](const CsvRow &r, std::string &f) { integer(f, r.eye.valid ? 1 : 0); }},
    };
    return columns;
}

// Produces, for example, "frame,timestamp_us,pupil_x,...,valid\n", with the names in table order.
// The line-empty test puts commas only between names.
std::string csvHeader()
{
    std::string line;
    for (const CsvColumn &column : csvColumns()) {
        if (!line.empty())
            line += ',';
        line += column.name;
    }
    return line + '\n';
}

// One field string is reused across all columns, and each writer overwrites it in full. The 160
// reserved bytes are a starting size for the line, and longer lines still grow. The first flag
// places commas only between fields, so a row has exactly as many fields as the header.
std::string csvLine(const CsvRow &row)
{
    std::string line, field;
    line.reserve(160);
    bool first = true;
    for (const CsvColumn &column : csvColumns()) {
        if (!first)
            line += ',';
        first = false;
        column.write(row, field);
        line += field;
    }
    return line + '\n';
}

// A field width of -13 left-aligns each name and pads it to 13 characters, so the meanings start
// in one column. "frame" gains eight spaces, while "ellipse_angle" (13 characters) gains none.
QString csvColumnHelp()
{
    QString text;
    for (const CsvColumn &column : csvColumns())
        text += QStringLiteral("  %1  %2\n").arg(QLatin1String(column.name), -13).arg(QLatin1String(column.meaning));
    return text;
}
