/*
 * Builds the recorder page and keeps it in step with a Yx::Recordings object. Each edit of the
 * location, rate, codec or raw box pushes the whole choice set to it, and each row's record/stop
 * button starts or stops a recording by source name. Table rows and m_sources share one index,
 * which rowOf finds by publisher name, so the two are inserted and removed together. The
 * recordings' state signal updates the row button, the enablement of Record all and Stop, and a
 * once-a-second progress timer, then goes out again as this page's own signal.
 */
#include "ui/writercfgview.h"

#include "media/recordingoptions.h"
#include "media/information.h"
#include "media/recordings.h"
#include "ui/button.h"
#include "ui/uiresources.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// State ids of a row's two-action button; the row's click handler compares the id it receives with
// these to choose between start and stop.
enum RowState { RECORD = 0, STOP_RECORDING = 1 };

// A one-action Button (id 0) whose icon is looked up through UiResources; the object name lets the
// style sheet target it.
Button *iconButton(const QString &text, const QString &icon, QWidget *parent)
{
    auto *button = new Button({{0, text, UiResources::icon(icon)}}, parent);
    button->setObjectName(QStringLiteral("RecorderButton"));
    return button;
}

QLabel *formLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("EditorName"));
    return label;
}

} // namespace

WriterCfgView::WriterCfgView(Yx::Recordings *recordings, QWidget *parent) : QWidget(parent), m_recordings(recordings)
{
    setObjectName(QStringLiteral("WriterCfgView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto *form = new QGridLayout;
    form->setHorizontalSpacing(6);
    form->setVerticalSpacing(6);
    m_location = new QLineEdit(this);
    m_location->setObjectName(QStringLiteral("LocationEdit"));
    m_up = iconButton(QStringLiteral("Up"), QStringLiteral("Back.png"), this);
    m_choose = iconButton(QStringLiteral("Choose directory"), QStringLiteral("Menu.png"), this);
    auto *location = new QHBoxLayout;
    location->setSpacing(4);
    location->addWidget(m_location, 1);
    location->addWidget(m_up);
    location->addWidget(m_choose);
    form->addWidget(formLabel(QStringLiteral("Location:"), this), 0, 0);
    form->addLayout(location, 0, 1);

    m_rate = new QComboBox(this);
    // Each item stores its fps as data, which applyChoices reads back and which the loaded choices
    // are matched against with findData.
    for (const Yx::RateChoice &rate : Yx::rateChoices())
        m_rate->addItem(rate.text, rate.fps);
    m_rate->setCurrentIndex(Yx::rateChoiceDefault());
    form->addWidget(formLabel(QStringLiteral("Fps rate:"), this), 1, 0);
    form->addWidget(m_rate, 1, 1, Qt::AlignLeft);

    m_codec = new QComboBox(this);
    for (const Yx::CodecChoice &codec : Yx::codecChoices())
        m_codec->addItem(codec.text, codec.fourcc);
    form->addWidget(formLabel(QStringLiteral("Compressors:"), this), 2, 0);
    form->addWidget(m_codec, 2, 1, Qt::AlignLeft);

    m_raw = new QCheckBox(this);
    form->addWidget(formLabel(QStringLiteral("Raw movie:"), this), 3, 0);
    form->addWidget(m_raw, 3, 1, Qt::AlignLeft);
    form->setColumnStretch(1, 1);
    layout->addLayout(form);

    auto *section = new QLabel(QStringLiteral("Recordable devices"), this);
    section->setObjectName(QStringLiteral("SectionTitle"));
    layout->addWidget(section);
    m_table = new QTableWidget(0, 3, this);
    m_table->setObjectName(QStringLiteral("RecordableTable"));
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    // The name column takes the spare width, the progress column fits its text, and the button
    // column stays at 40 pixels.
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
    m_table->horizontalHeader()->resizeSection(2, 40);
    m_table->verticalHeader()->setDefaultSectionSize(34);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setShowGrid(false);
    // As tall as its rows (three at least): the actions stay right under them.
    m_table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    // Three default rows of 34 pixels plus 4: 106 pixels.
    m_table->setMinimumHeight(3 * 34 + 4);
    // The Maximum vertical policy keeps the table from growing past its contents, so spare height
    // goes to the stretch at the bottom.
    m_table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    layout->addWidget(m_table);

    m_recordAll = iconButton(QStringLiteral("Record all"), QStringLiteral("launchRecordAll.png"), this);
    m_stopAll = iconButton(QStringLiteral("Stop"), QStringLiteral("stopRecord.png"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Both keep their label, their size and their place whatever happens:
    // a disabled one is only dimmed (the style sheet), never reshaped.
    int width = 0;
    for (Button *button : {m_recordAll, m_stopAll}) {
        button->setObjectName(QStringLiteral("RecorderAction"));
        button->setLabelled(true);
        width = std::max(width, button->sizeHint().width());
    }
    // Fixed to the wider of the two labelled hints, so both match and the stretches on either side
    // keep them centred.
    for (Button *button : {m_recordAll, m_stopAll}) {
        button->setFixedWidth(width);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("RecorderMessage"));
    m_message->setWordWrap(true);
    m_message->hide();
    layout->addWidget(m_message);
    layout->addStretch(1);

    // Going up appends "/.." and lets cleanPath collapse it, so "/data/videos" becomes "/data".
    connect(m_up, &Button::actionClicked, this,
            [this] { setFolder(QDir::cleanPath(folder() + QStringLiteral("/.."))); });
    connect(m_choose, &Button::actionClicked, this, [this] {
        const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Choose directory"), folder());
        // A cancelled dialog returns an empty path and leaves the folder unchanged.
        if (!chosen.isEmpty())
            setFolder(chosen);
    });
    connect(m_recordAll, &Button::actionClicked, this, &WriterCfgView::recordAll);
    connect(m_stopAll, &Button::actionClicked, this, &WriterCfgView::stopAll);

    // The page shows the program's choices and changes them.
    const Yx::RecordingChoices choices = m_recordings->choices();
    // The stored choices are loaded before the change signals are connected, so loading does not
    // write them back through applyChoices. A rate or codec that is not in the lists keeps the
    // default item.
    setFolder(choices.folder);
    if (const int rate = m_rate->findData(choices.fps); rate >= 0)
        m_rate->setCurrentIndex(rate);
    if (const int codec = m_codec->findData(choices.fourcc); codec >= 0)
        m_codec->setCurrentIndex(codec);
    m_raw->setChecked(choices.raw);
    connect(m_location, &QLineEdit::textChanged, this, &WriterCfgView::applyChoices);
    connect(m_rate, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &WriterCfgView::applyChoices);
    connect(m_codec, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &WriterCfgView::applyChoices);
    connect(m_raw, &QCheckBox::toggled, this, &WriterCfgView::applyChoices);
    // Recordings started or stopped anywhere arrive here, so the rows follow them.
    connect(m_recordings, &Yx::Recordings::recordingStateChanged, this, &WriterCfgView::showState);
    // While something records, each row says for how long and how much.
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(1000);
    connect(m_progressTimer, &QTimer::timeout, this, &WriterCfgView::showProgress);
    // With no rows yet, Record all starts disabled; Stop follows whether any recording exists.
    refreshButtons();
}

WriterCfgView::~WriterCfgView() = default;

// Sends every field each time, so any single edit replaces all the stored choices with what the
// form shows.
void WriterCfgView::applyChoices()
{
    Yx::RecordingChoices choices;
    choices.folder = folder();
    choices.fps = m_rate->currentData().toInt();
    choices.fourcc = m_codec->currentData().toInt();
    choices.raw = m_raw->isChecked();
    m_recordings->setChoices(choices);
}

// Writes each row's middle cell as minutes:seconds and megabytes, so 125000 ms and 1572864 bytes
// give "2:05  1.5 MB". Idle rows are blanked.
void WriterCfgView::showProgress()
{
    for (int row = 0; row < m_sources.size(); ++row) {
        const QString name = m_sources[row].publisher.name;
        QTableWidgetItem *progress = m_table->item(row, 1);
        if (!progress)
            continue;
        if (!m_recordings->isRecording(name)) {
            progress->setText(QString());
            continue;
        }
        const qint64 seconds = m_recordings->elapsedMs(name) / 1000;
        const double megabytes = double(m_recordings->bytesOnDisk(name)) / (1024.0 * 1024.0);
        progress->setText(QStringLiteral("%1:%2  %3 MB")
                              .arg(seconds / 60)
                              .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                              .arg(megabytes, 0, 'f', 1));
    }
    // The timer runs only while the recordings hold something, so each call from showState starts
    // or stops it as needed.
    if (m_recordings->isEmpty())
        m_progressTimer->stop();
    else if (!m_progressTimer->isActive())
        m_progressTimer->start();
}

// Progress is shown first (which may start the timer), then the row's button, then the action
// buttons, and finally the outward signal. A name without a row updates only the page-wide parts.
void WriterCfgView::showState(const QString &name, bool recording)
{
    showProgress();
    if (Button *button = recordButton(name))
        button->setState(recording ? STOP_RECORDING : RECORD);
    refreshButtons();
    emit recordingStateChanged(name, recording);
}

void WriterCfgView::addSource(const Publisher &publisher, const QSize &frameSize)
{
    if (publisher.name.isEmpty() || rowOf(publisher.name) >= 0)
        return;
    // An invalid or empty size falls back to 640 x 480. The row is appended at the end, so
    // m_sources and the table keep the same index.
    m_sources.append({publisher, frameSize.isValid() && !frameSize.isEmpty() ? frameSize : QSize(640, 480)});
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    auto *name = new QTableWidgetItem(publisher.name);
    name->setFlags(Qt::ItemIsEnabled);
    m_table->setItem(row, 0, name);
    auto *progress = new QTableWidgetItem;
    progress->setFlags(Qt::ItemIsEnabled);
    progress->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_table->setItem(row, 1, progress);
    auto *button = new Button(
        {{RECORD, QStringLiteral("Record"), UiResources::icon(QStringLiteral("launchRecord.png"))},
         {STOP_RECORDING, QStringLiteral("Stop recording"), UiResources::icon(QStringLiteral("stopRecord.png"))}},
        m_table);
    button->setObjectName(QStringLiteral("RowRecordButton"));
    button->setStyleSheet(QStringLiteral("border:none"));
    // The lambda captures the name, not the row, because rows shift when an earlier one is
    // removed.
    const QString sourceName = publisher.name;
    connect(button, &Button::actionClicked, this, [this, sourceName](int state) {
        if (state == RECORD)
            startRecording(sourceName);
        else
            stopRecording(sourceName);
    });
    m_table->setCellWidget(row, 2, button);
    refreshButtons();
}

void WriterCfgView::removeSource(const QString &name)
{
    const int row = rowOf(name);
    if (row < 0)
        return;
    // Stopped before the row goes, while recordButton can still find its button.
    stopRecording(name);
    m_table->removeRow(row);
    m_sources.remove(row);
    refreshButtons();
}

QStringList WriterCfgView::sourceNames() const
{
    QStringList names;
    for (const Source &source : m_sources)
        names.append(source.publisher.name);
    return names;
}

bool WriterCfgView::startRecording(const QString &name)
{
    const int row = rowOf(name);
    if (row < 0)
        return false;
    const Source &source = m_sources[row];
    // Pushes the form's current choices first, so the recording uses exactly what the page shows.
    applyChoices();
    // Recorded at the size the source has now (its format may have changed
    // since its row was made).
    const QSize now = source.publisher.information ? source.publisher.information->frameSize() : QSize();
    QString message;
    // The publisher's current frame size wins; the size kept from addSource is used only when the
    // current one is missing or empty.
    const bool started =
        m_recordings->start(source.publisher, now.isValid() && !now.isEmpty() ? now : source.frameSize, &message);
    // An empty message hides the label.
    showMessage(message);
    if (!started)
        recordButton(name)->setState(isRecording(name) ? STOP_RECORDING : RECORD);
    return started;
}

void WriterCfgView::stopRecording(const QString &name)
{
    // When stop reports false, the row's button is set back to Record here directly; a name with
    // no row is skipped.
    if (!m_recordings->stop(name)) {
        if (Button *button = recordButton(name))
            button->setState(RECORD);
    }
}

bool WriterCfgView::isRecording(const QString &name) const
{
    return m_recordings->isRecording(name);
}

QStringList WriterCfgView::recordingPaths(const QString &name) const
{
    return m_recordings->paths(name);
}

QSize WriterCfgView::frameSizeOf(const QString &name) const
{
    const int row = rowOf(name);
    return row < 0 ? QSize() : m_sources[row].frameSize;
}

QString WriterCfgView::folder() const
{
    // Surrounding spaces are ignored, so a trailing space in the edit never reaches the
    // recordings.
    return m_location->text().trimmed();
}

void WriterCfgView::setFolder(const QString &folder)
{
    // cleanPath drops duplicate separators and "." or ".." parts. Setting the text fires
    // textChanged, and so applyChoices once the constructor has connected it.
    m_location->setText(QDir::cleanPath(folder));
}

Button *WriterCfgView::recordButton(const QString &name) const
{
    const int row = rowOf(name);
    // Column 2 holds the Button set in addSource; the cast gives null for any other widget.
    return row < 0 ? nullptr : qobject_cast<Button *>(m_table->cellWidget(row, 2));
}

int WriterCfgView::rowOf(const QString &name) const
{
    // Linear search by name; addSource refuses duplicates, so the first match is the only one.
    for (int i = 0; i < m_sources.size(); ++i) {
        if (m_sources[i].publisher.name == name)
            return i;
    }
    return -1;
}

void WriterCfgView::showMessage(const QString &text)
{
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
}

void WriterCfgView::refreshButtons()
{
    bool anyIdle = false;
    // Record all is enabled when at least one listed source is idle; Stop is enabled when the
    // recordings hold anything, listed or not.
    for (const Source &source : qAsConst(m_sources))
        anyIdle = anyIdle || !isRecording(source.publisher.name);
    m_recordAll->setEnabled(anyIdle);
    m_stopAll->setEnabled(!m_recordings->isEmpty());
}

void WriterCfgView::recordAll()
{
    // Iterates a copy of the names, so row changes during a start cannot disturb the loop.
    for (const QString &name : sourceNames()) {
        if (!isRecording(name))
            startRecording(name);
    }
}

void WriterCfgView::stopAll()
{
    // Calls stop for every row, recording or not; stopRecording resets any button whose stop
    // fails.
    for (const QString &name : sourceNames())
        stopRecording(name);
}
