/*
 * The base implementations only relay each added or removed source as a signal.
 */
#include "ui/cfgsubmenu.h"

#include "media/publisher.h"

void CfgSubmenu::addSource(const Publisher &publisher)
{
    emit onSourceAdded(publisher);
}

void CfgSubmenu::removeSource(const Publisher &publisher)
{
    emit onSourceRemoved(publisher);
}
