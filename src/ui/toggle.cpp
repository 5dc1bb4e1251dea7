/*
 * Small show/hide button with the menu's name beside it. For side menus (sides 2 and 3) the
 * label's visibility follows the button. setState shows the label when the state is SET_HIDDEN,
 * without a signal. A click shows it when the clicked state is SET_VISIBLE and then emits
 * btnPressed.
 */
#include "ui/toggle.h"

#include "ui/button.h"
#include "ui/uiresources.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

bool isSideMenu(int side)
{
    // Sides 2 and 3 are treated as side menus; every other side keeps its label visible.
    return side == 2 || side == 3;
}

} // namespace

Toggle::Toggle(const QString &name, int side, QWidget *parent) : QWidget(parent), m_side(side)
{
    setObjectName(QStringLiteral("Toggle"));
    qRegisterMetaType<Toggle::ToggleState>(); // for queued connections and spies
    m_button = new Button({{SET_VISIBLE, QStringLiteral("Show"), UiResources::icon(QStringLiteral("Show.png"))},
                           {SET_HIDDEN, QStringLiteral("Hide"), UiResources::icon(QStringLiteral("Hide.png"))}},
                          this);
    m_button->setObjectName(QStringLiteral("ToggleButton"));
    m_button->setFixedSize(15, 15);
    m_button->setIconSize(QSize(13, 13));
    // The toggle starts offering "Hide".
    m_button->setState(SET_HIDDEN);
    m_button->setCursorShape(Qt::PointingHandCursor);
    m_label = new QLabel(name, this);
    m_label->setObjectName(QStringLiteral("ToggleLabel"));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(4);
    // For side 3 the button comes first and the label is right-aligned.
    if (side == 3) {
        layout->addWidget(m_button, 0);
        layout->addWidget(m_label, 1, Qt::AlignRight);
    } else {
        layout->addWidget(m_label, 1, Qt::AlignLeft);
        layout->addWidget(m_button, 0, Qt::AlignRight);
    }
    connect(m_button, &Button::actionClicked, this, &Toggle::onClicked);
}

void Toggle::setState(ToggleState state)
{
    m_button->setState(state);
    if (isSideMenu(m_side))
        m_label->setVisible(state == SET_HIDDEN);
}

Toggle::ToggleState Toggle::state() const
{
    // The button's state id is cast straight to the enum, so it relies on the ids given in the
    // constructor.
    return ToggleState(m_button->currentState());
}

void Toggle::onClicked(int state)
{
    if (isSideMenu(m_side))
        m_label->setVisible(state == SET_VISIBLE);
    emit btnPressed(ToggleState(state));
}
