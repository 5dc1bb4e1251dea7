/*
 * Holds the states in order with an index to the current one, -1 until the first state is added. A
 * click reads the current id, advances the index cyclically, refreshes the tooltip and icon, then
 * emits the id. Entering, leaving, pressing and releasing pick a plain, hover or pressed look,
 * each resolved through UiResources with a fallback to the plain icon. The last resolved file is
 * kept so that an unchanged look does not set the icon again.
 */
#include "ui/button.h"

#include "ui/uiresources.h"

#include <QFileInfo>
#include <QIcon>
#include <QMouseEvent>

namespace {

// "a/Name.png" + "_over" -> "a/Name_over.png".
QString variant(const QString &file, const QString &suffix)
{
    const int dot = file.lastIndexOf(QLatin1Char('.'));
    const int slash = file.lastIndexOf(QLatin1Char('/'));
    // No dot after the last slash means the name has no extension, so the suffix goes at the end:
    // "a.b/Name" gives "a.b/Name_over".
    if (dot <= slash)
        return file + suffix;
    return file.left(dot) + suffix + file.mid(dot);
}

} // namespace

Button::Button(QWidget *parent) : QPushButton(parent)
{
    setCursor(m_cursorShape);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QPushButton::clicked, this, &Button::onClicked);
}

Button::Button(const QVector<State> &states, QWidget *parent) : Button(parent)
{
    for (const State &state : states)
        addState(state.id, state.text, state.icon);
}

void Button::addState(int id, const QString &text, const QString &icon)
{
    m_states.append({id, text, icon});
    // Only the first state added becomes current; later ones leave the shown state alone.
    if (m_current < 0) {
        m_current = 0;
        showState();
    }
}

int Button::currentState() const
{
    return m_current < 0 ? -1 : m_states[m_current].id;
}

bool Button::setState(int id)
{
    // With duplicate ids the first matching state wins.
    for (int i = 0; i < m_states.size(); ++i) {
        if (m_states[i].id == id) {
            m_current = i;
            showState();
            return true;
        }
    }
    return false;
}

void Button::setLabelled(bool labelled)
{
    m_labelled = labelled;
    // Clearing the cached file makes showLook apply text and icon again even when the file is
    // unchanged.
    m_iconFile.clear();
    showState();
}

void Button::setCursorShape(Qt::CursorShape shape)
{
    m_cursorShape = shape;
    setCursor(shape);
}

void Button::onClicked()
{
    if (m_current < 0)
        return;
    const int id = m_states[m_current].id;
    // The id is taken before the signal: a receiver may change the state.
    m_current = (m_current + 1) % m_states.size();
    showState();
    emit actionClicked(id);
}

void Button::showState()
{
    if (m_current < 0)
        return;
    setToolTip(m_states[m_current].text);
    showLook(isDown() ? Look::Pressed : m_hovered ? Look::Over : Look::Plain);
}

void Button::showLook(Look look)
{
    if (m_current < 0)
        return;
    const QString plain = m_states[m_current].icon;
    QString file;
    if (look == Look::Over)
        file = UiResources::find(variant(plain, QStringLiteral("_over")));
    else if (look == Look::Pressed)
        file = UiResources::find(variant(plain, QStringLiteral("_pressed")));
    if (file.isEmpty())
        file = UiResources::find(plain);
    // An empty file is never taken as unchanged, so an icon that cannot be found always brings the
    // text back.
    if (file == m_iconFile && !file.isEmpty())
        return;
    m_iconFile = file;
    if (file.isEmpty()) {
        // Without its icon the button still says what it does.
        setIcon(QIcon());
        setText(m_states[m_current].text);
    } else {
        // A labelled button keeps its text and its size whatever the look:
        // it never moves under the mouse between a press and its release.
        setText(m_labelled ? m_states[m_current].text : QString());
        setIcon(QIcon(file));
    }
}

void Button::enterEvent(QEvent *event)
{
    m_hovered = true;
    setCursor(m_cursorShape);
    // A press in progress keeps the pressed look on entering.
    showLook(isDown() ? Look::Pressed : Look::Over);
    QPushButton::enterEvent(event);
}

void Button::leaveEvent(QEvent *event)
{
    m_hovered = false;
    setCursor(Qt::ArrowCursor);
    showLook(Look::Plain);
    QPushButton::leaveEvent(event);
}

void Button::mousePressEvent(QMouseEvent *event)
{
    QPushButton::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        showLook(Look::Pressed);
}

void Button::mouseReleaseEvent(QMouseEvent *event)
{
    // The click (and the next state) happens inside the base handler.
    QPushButton::mouseReleaseEvent(event);
    // The base handler has already moved to the next state; this puts back the hover or plain look
    // for it.
    showLook(m_hovered ? Look::Over : Look::Plain);
}
