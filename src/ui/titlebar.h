#pragma once

#include <QWidget>

class Button;
class QLabel;

// The title bar of a floating panel: its name, a status icon (the recording
// icon), then the minimise, maximise/restore and close buttons.
class TitleBar : public QWidget
{
    Q_OBJECT

public:
    // Ids of the button states.
    enum ButtonState : int { MINIMIZE = 0, MAXIMIZE = 1, RESTORE = 2, CLOSE = 3 };

    explicit TitleBar(const QString &name, QWidget *parent = nullptr);

    QString name() const;
    void setName(const QString &name);
    // Shows the icon file in the status label; an empty path clears it.
    void setIcon(const QString &iconPath);
    QString iconPath() const { return m_iconPath; }
    // Sets the maximise/restore button to match a maximised (or normal) panel.
    void setMaximized(bool maximized);

    Button *minimizeButton() const { return m_minimize; }
    Button *maximizeButton() const { return m_maximize; }
    Button *closeButton() const { return m_close; }

signals:
    void wannaBeClosed();
    void wannaBeRestored();
    void wannaBeMaximized();
    void wannaBeMinimized();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fixHeight();

    QLabel *m_name;
    QLabel *m_icon;
    Button *m_minimize;
    Button *m_maximize;
    Button *m_close;
    QString m_iconPath;
};
