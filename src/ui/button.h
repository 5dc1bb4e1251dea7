#pragma once

#include <QPushButton>
#include <QString>
#include <QVector>

// A push button that steps through an ordered list of states, each with its
// id, text (shown as the tooltip) and icon. A click emits the current id and
// moves to the next state (after the last comes the first). While hovered or
// pressed it shows the icon's "_over" or "_pressed" variant when one exists.
class Button : public QPushButton
{
    Q_OBJECT

public:
    struct State
    {
        int id;
        QString text;
        QString icon; // "Resources/Style/Icones/Name.png"
    };

    explicit Button(QWidget *parent = nullptr);
    Button(const QVector<State> &states, QWidget *parent = nullptr);

    void addState(int id, const QString &text, const QString &icon);
    const QVector<State> &states() const { return m_states; }
    // Id of the current state, -1 without states.
    int currentState() const;
    // Makes the state with this id current (no signal); false when unknown.
    bool setState(int id);
    // A labelled button shows its state's text beside the icon at all times
    // (an action button); an unlabelled one shows the icon alone, the text as
    // its tooltip.
    void setLabelled(bool labelled);
    // Cursor shown while the mouse is over the button.
    void setCursorShape(Qt::CursorShape shape);
    // The icon file in use (plain, "_over" or "_pressed"), resolved.
    QString iconFile() const { return m_iconFile; }

signals:
    void actionClicked(int idState);

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    enum class Look { Plain, Over, Pressed };
    void onClicked();
    void showState();
    void showLook(Look look);

    QVector<State> m_states;
    int m_current = -1;
    Qt::CursorShape m_cursorShape = Qt::PointingHandCursor;
    bool m_hovered = false;
    bool m_labelled = false;
    QString m_iconFile;
};
