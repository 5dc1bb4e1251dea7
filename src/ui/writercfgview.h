#pragma once

#include "media/publisher.h"

#include <QSharedPointer>
#include <QSize>
#include <QVector>
#include <QWidget>

class Button;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTimer;
namespace Yx {
class Recordings;
}

// The recorder page: where recordings go, their rate, codec and kind (raw
// movie with its ".yxf" side file, or pictures with the results drawn and a
// ".csv"), and one row per displayed source with its record/stop button. It
// shows and drives the program's recordings: its choices are theirs, and a
// recording started or stopped elsewhere shows on its row.
class WriterCfgView : public QWidget
{
    Q_OBJECT

public:
    explicit WriterCfgView(Yx::Recordings *recordings, QWidget *parent = nullptr);
    ~WriterCfgView() override;

    // A row for a displayed source; `frameSize` is the size its pictures are
    // recorded at (640 x 480 when not valid). A name already listed is ignored.
    void addSource(const Publisher &publisher, const QSize &frameSize = QSize());
    // The source's panel went away: its recordings stop and its row goes.
    void removeSource(const QString &name);
    QStringList sourceNames() const;

    // Starts a recording of the source `name` with the page's current choices;
    // false (with a message on the page) when nothing could be started.
    bool startRecording(const QString &name);
    void stopRecording(const QString &name);
    bool isRecording(const QString &name) const;
    // Paths without extension of the writers of `name`, oldest first.
    QStringList recordingPaths(const QString &name) const;

    QString folder() const;
    void setFolder(const QString &folder);

    QLineEdit *locationEdit() const { return m_location; }
    Button *upButton() const { return m_up; }
    Button *chooseButton() const { return m_choose; }
    QComboBox *rateBox() const { return m_rate; }
    QComboBox *codecBox() const { return m_codec; }
    QCheckBox *rawBox() const { return m_raw; }
    QTableWidget *table() const { return m_table; }
    // The record/stop button of the row of `name`, or null.
    Button *recordButton(const QString &name) const;
    Button *recordAllButton() const { return m_recordAll; }
    // "Record all": every listed source that is not recording starts.
    void recordAll();
    Button *stopAllButton() const { return m_stopAll; }
    QLabel *messageLabel() const { return m_message; }

    // The size the source `name` is recorded at.
    QSize frameSizeOf(const QString &name) const;

signals:
    void recordingStateChanged(QString itemName, bool state);

private:
    struct Source
    {
        Publisher publisher;
        QSize frameSize;
    };
    int rowOf(const QString &name) const;
    void showMessage(const QString &text);
    void applyChoices();
    void showProgress();
    void showState(const QString &name, bool recording);
    void refreshButtons();
    void stopAll();

    QLineEdit *m_location;
    Button *m_up;
    Button *m_choose;
    QComboBox *m_rate;
    QComboBox *m_codec;
    QCheckBox *m_raw;
    QTableWidget *m_table;
    Button *m_recordAll;
    Button *m_stopAll;
    QLabel *m_message;
    Yx::Recordings *m_recordings;
    QTimer *m_progressTimer = nullptr;
    QVector<Source> m_sources; // in table order
};
