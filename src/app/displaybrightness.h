#pragma once

#include <QString>
#include <QVector>

// Display brightness during a calibration, through the kernel's backlight
// interface: every device folder under the backlight root whose "brightness"
// file can be written is turned to its "max_brightness", and put back to the
// value it had on restore. Without a writable device it does nothing and
// says so once on the debug log.
//
// The saved values are written back on every way out: restore(), the
// destructor, the end of the process (exit) and the termination signals
// SIGINT, SIGTERM, SIGHUP and SIGQUIT (the signal then goes on to the handler
// that was there before, or ends the process as it would have).
// GUI thread only; at most one raise is outstanding per process.
class DisplayBrightness
{
public:
    explicit DisplayBrightness(const QString &root = QStringLiteral("/sys/class/backlight"));
    ~DisplayBrightness();
    DisplayBrightness(const DisplayBrightness &) = delete;
    DisplayBrightness &operator=(const DisplayBrightness &) = delete;

    // Saves the current brightness of each writable device and turns it to
    // full. False when no device could be raised (or another raise holds them).
    bool raise();
    // Writes the saved values back; nothing when not raised.
    void restore();
    bool isRaised() const { return !m_saved.isEmpty(); }
    QString root() const { return m_root; }

private:
    struct Saved
    {
        QString brightnessFile;
        int value;
    };
    QString m_root;
    QVector<Saved> m_saved;
};
