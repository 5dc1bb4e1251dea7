#pragma once

#include <QSharedPointer>
#include <QWidget>

#include <string>

class CalibrationRecord;
class KeyValueStore;
class QLayout;
class QVBoxLayout;

// The database browser: a top-level window listing every calibration of the
// store, each with its id, name, a picture of its sample positions, its
// reference eye image, "Use" (make it the active calibration) and "Delete"
// (remove it with its side files). The list is filled once, when the window
// is built. At most one browser is open (openBrowser, closeBrowser).
class BddWidget : public QWidget
{
    Q_OBJECT

public:
    explicit BddWidget(KeyValueStore *store, QWidget *parent = nullptr);

    // Rows listed (deleted rows are gone).
    int rowCount() const;
    // The row layout of the entry with this id, or null.
    QLayout *rowOf(const QString &id) const;

    // A 640 x 640 picture of the sample positions (a red 30 x 30 square per
    // sample, at the screen position); empty unless the ints come in fives.
    static QPixmap samplesPicture(const CalibrationRecord &record);

signals:
    void wannaUse(std::string datumKey);
    void onClose();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void addRow(const CalibrationRecord &record);
    void use(const CalibrationRecord &record);
    void remove(const CalibrationRecord &record, QLayout *row);

    KeyValueStore *m_store;
    QVBoxLayout *m_rows;
};

// Opens the browser on `store`, or brings the open one to the front.
void openBrowser(KeyValueStore *store);
// Releases the open browser (its window is deleted), if any.
void closeBrowser();
// The open browser, or null.
QSharedPointer<BddWidget> openedBrowser();
