#pragma once

#include <QWidget>

class Button;
class QLabel;

// The show/hide control of a docked menu: a small two-state button beside the
// menu's name.
class Toggle : public QWidget
{
    Q_OBJECT

public:
    enum ToggleState : int { SET_VISIBLE = 0, SET_HIDDEN = 1 };
    Q_ENUM(ToggleState)

    // `side` as the menu's: the right-docked menu (3) puts the button first.
    Toggle(const QString &name, int side, QWidget *parent = nullptr);

    Button *button() const { return m_button; }
    QLabel *label() const { return m_label; }
    // Shows the state the next click will ask for, without a signal.
    void setState(ToggleState state);
    ToggleState state() const;

signals:
    void btnPressed(Toggle::ToggleState state);

private:
    void onClicked(int state);

    int m_side;
    Button *m_button;
    QLabel *m_label;
};
