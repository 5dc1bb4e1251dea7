/*
 * A window that lists the calibration library's stored calibrations as one row each: capture time,
 * editable name, a thumbnail of the sample targets, the reference eye picture, the accuracy text
 * and Use and Delete buttons. The rows are built once in the constructor from the library's list,
 * then alignColumns widens the labels that share an object name so the rows read as a table. A
 * rename goes to the library when editing ends and is undone if refused. Use emits wannaUse with
 * the row's key and closes the window, Delete drops the entry and tears its row down, and every
 * close emits onClose. With a null library there are no rows, and edits and deletes never reach
 * storage.
 */
#include "app/bddwidget.h"

#include "gaze/calibrationlibrary.h"
#include "gaze/calibrationaccuracy.h"
#include "gaze/calibrationrecord.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Deletes every widget of a layout, emptying nested layouts on the way.
void clearLayout(QLayout *layout)
{
    // Always takes the first item until none is left. Widgets are deleted later because the button
    // whose click started a removal is still inside its handler.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        // A nested layout is its own layout item, so deleting the child already deletes the item;
        // only plain items are deleted in the else branch.
        if (QLayout *child = item->layout()) {
            clearLayout(child);
            delete child;
        } else {
            delete item;
        }
    }
}

} // namespace

BddWidget::BddWidget(CalibrationLibrary *library, const QSize &front, QWidget *parent)
    : QWidget(parent), m_library(library), m_front(front)
{
    setObjectName(QStringLiteral("BddWidget"));
    setWindowTitle(QStringLiteral("Calibrations"));
    setAttribute(Qt::WA_StyledBackground, true);
    setMinimumSize(560, 420);
    // Room for two rows with their 250 x 250 reference images.
    resize(1000, 640); // a row whole: date, name, samples, eye picture, accuracy, buttons
    auto *layout = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("BddContent"));
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Holds only the per-calibration row layouts, so its count is the row count. AlignTop keeps a
    // few rows packed at the top instead of spread over the height.
    m_rows = new QVBoxLayout(content);
    m_rows->setAlignment(Qt::AlignTop);
    m_rows->setSpacing(8);
    scroll->setWidget(content);
    layout->addWidget(scroll);

    if (m_library) {
        // Details are passed only when present; a null pointer makes the row read "Not validated".
        for (const CalibrationLibrary::Entry &entry : m_library->list(true))
            addRow(entry.key, entry.record, entry.hasDetails ? &entry.details : nullptr);
        // Runs after every row exists, since each column's width is its widest label.
        alignColumns();
    }
}

void BddWidget::alignColumns()
{
    // Every row's column as wide as its widest: the rows line up as a table
    // whatever their date, accuracy line or missing picture.
    for (const char *column : {"BddId", "BddImage", "BddAccuracy"}) {
        // Searches the whole widget tree, reaching the labels inside the scroll area's content
        // widget.
        const QList<QLabel *> labels = findChildren<QLabel *>(QLatin1String(column));
        int width = 0;
        for (QLabel *label : labels)
            width = std::max({width, label->sizeHint().width(), label->minimumWidth()});
        for (QLabel *label : labels)
            label->setMinimumWidth(width);
    }
}

QPixmap BddWidget::samplesPicture(const CalibrationRecord &record, const QSize &front)
{
    // The front picture the targets were seen in, a red square on each
    // sample's target position (30 px on a 640-px picture, in proportion).
    const QSize canvas = front.isValid() && !front.isEmpty() ? front : QSize(1280, 720);
    QPixmap picture(canvas);
    picture.fill(QColor(0x1b, 0x1f, 0x25));
    const std::vector<qint32> &ints = record.samples;
    // Samples are flat groups of five ints with the target at offsets 3 and 4. An empty list, or a
    // count that is not a multiple of five, leaves the picture plain.
    if (!ints.empty() && ints.size() % 5 == 0) {
        QPainter painter(&picture);
        // 1280 px wide gives 1280 * 30 / 640 = 60 px squares; tiny canvases still get 3 px.
        const int side = std::max(3, canvas.width() * 30 / 640);
        for (std::size_t i = 0; i + 4 < ints.size(); i += 5) {
            const int x = ints[i + 3];
            const int y = ints[i + 4];
            painter.fillRect(QRect(x - side / 2, y - side / 2, side, side), Qt::red);
        }
    }
    return picture;
}

void BddWidget::addRow(const QString &key, const CalibrationRecord &record, const CalibrationDetails *details)
{
    auto *row = new QHBoxLayout;
    row->setObjectName(key);
    // When it was made (its id is the capture time), and its name, which
    // the user may change.
    bool isTime = false;
    // The id is read as milliseconds since the epoch; a non-numeric id is shown as it is.
    const qint64 ms = record.id.toLongLong(&isTime);
    auto *id = new QLabel(isTime ? QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                 : record.id);
    id->setObjectName(QStringLiteral("BddId"));
    id->setToolTip(QStringLiteral("Key %1").arg(key));
    auto *name = new QLineEdit(record.name);
    name->setObjectName(QStringLiteral("BddName"));
    // A record without an id cannot be renamed.
    name->setEnabled(!record.id.isEmpty());
    name->setToolTip(QStringLiteral("The calibration's name (press Enter to keep it)"));
    auto *samples = new QLabel;
    samples->setObjectName(QStringLiteral("BddSamples"));
    samples->setPixmap(
        samplesPicture(record, m_front).scaled(96, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Fixed to the thumbnail's size so this column never stretches.
    samples->setFixedSize(samples->sizeHint());

    // A copy, so that loading the frame file leaves the caller's record untouched.
    CalibrationRecord shown = record;
    if (shown.frame.empty())
        shown.readFrameFile();
    auto *image = new QLabel;
    image->setObjectName(QStringLiteral("BddImage"));
    image->setAlignment(Qt::AlignCenter);
    if (!shown.frame.empty()) {
        const cv::Mat &frame = shown.frame;
        image->setPixmap(QPixmap::fromImage(
            QImage(frame.data, frame.cols, frame.rows, int(frame.step), QImage::Format_Grayscale8).copy()));
    }

    auto *accuracy = new QLabel;
    accuracy->setObjectName(QStringLiteral("BddAccuracy"));
    if (details && details->hasAccuracy) {
        accuracy->setText(QStringLiteral("Accuracy\n") + details->accuracy.shortSummary());
        accuracy->setToolTip(details->accuracy.summary() + QStringLiteral("\n") + details->accuracy.model);
    } else {
        accuracy->setText(QStringLiteral("Not validated"));
    }
    if (details && CalibrationModel::isKnownType(details->modelType))
        accuracy->setText(accuracy->text() + QStringLiteral("\n") + CalibrationModel::typeName(details->modelType));
    // Never cut: the row scrolls sideways first.
    accuracy->setMinimumWidth(std::max(150, accuracy->sizeHint().width()));

    auto *use = new QPushButton(QStringLiteral("Use"));
    auto *remove = new QPushButton(QStringLiteral("Delete"));
    row->addWidget(id);
    // Stretch 1: the name field takes the row's spare width.
    row->addWidget(name, 1);
    row->addWidget(samples);
    row->addWidget(image);
    row->addWidget(accuracy);
    row->addWidget(use);
    row->addWidget(remove);
    m_rows->addLayout(row);

    const QString stored = record.name;
    // An unchanged text, or no library, does nothing. A refused name puts the stored text back and
    // the tooltip states the rule.
    connect(name, &QLineEdit::editingFinished, this, [this, key, name, stored] {
        if (!m_library || name->text() == stored)
            return;
        if (!m_library->rename(key, name->text())) {
            name->setToolTip(QStringLiteral("A name cannot be empty or hold \"#\"."));
            name->setText(stored);
        }
    });
    connect(use, &QPushButton::clicked, this, [this, key] { this->use(key); });
    connect(remove, &QPushButton::clicked, this, [this, key, row] { this->remove(key, row); });
}

void BddWidget::use(const QString &key)
{
    // Emitted before closing, so the receiver gets the key while the browser still exists.
    emit wannaUse(key.toStdString());
    close();
}

void BddWidget::remove(const QString &key, QLayout *row)
{
    // The row leaves the view even when there is no library to delete from.
    if (m_library)
        m_library->remove(key);
    // The clicked button is deleted once its click is over.
    clearLayout(row);
    // Detached from m_rows first so rowCount drops, then the emptied layout is freed.
    m_rows->removeItem(row);
    delete row;
}

int BddWidget::rowCount() const
{
    return m_rows->count();
}

QLayout *BddWidget::rowOf(const QString &key) const
{
    // Linear search on the object name set to the key in addRow; null once that row is deleted.
    for (int i = 0; i < m_rows->count(); ++i)
        if (QLayout *row = m_rows->itemAt(i)->layout())
            if (row->objectName() == key)
                return row;
    return nullptr;
}

void BddWidget::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // Emitted on every close, including the one that follows Use.
    emit onClose();
}
