#pragma once

#include <QSharedPointer>
#include <QWidget>

#include <string>

class CalibrationLibrary;
class CalibrationRecord;
struct CalibrationDetails;
class QLayout;
class QVBoxLayout;

// The database browser: a top-level window listing every stored
// calibration, each with its id, name, a picture of its sample positions,
// its reference eye image, its validation figures (accuracy in % of the
// front width, when it was validated), "Use" (make it the active calibration) and
// "Delete" (remove it with its side files). An entry is found and deleted by
// its store key, so a damaged one is listed (with empty texts) and can be
// deleted too. The list is filled once, when the window is built; the window
// that opens it keeps at most one open.
class BddWidget : public QWidget
{
    Q_OBJECT

public:
    // `front`: the size of the front picture the calibrations' targets were
    // seen in (for the samples pictures; 1280 x 720 when not valid).
    explicit BddWidget(CalibrationLibrary *library, const QSize &front = QSize(), QWidget *parent = nullptr);

    // Rows listed (deleted rows are gone).
    int rowCount() const;
    // The row layout of the entry stored under this key, or null.
    QLayout *rowOf(const QString &key) const;

    // A picture of the sample positions: the front picture's size (1280 x
    // 720 when `front` is not valid), a red square centred on each sample's
    // target; no squares unless the ints come in fives.
    static QPixmap samplesPicture(const CalibrationRecord &record, const QSize &front = QSize());

signals:
    void wannaUse(std::string datumKey);
    void onClose();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void addRow(const QString &key, const CalibrationRecord &record, const CalibrationDetails *details);
    void use(const QString &key);
    void remove(const QString &key, QLayout *row);
    void alignColumns();

    CalibrationLibrary *m_library;
    QSize m_front;
    QVBoxLayout *m_rows;
};
