#include "ui/cfgsubmenu.h"

#include "media/publisher.h"

void CfgSubmenu::addSource(const Publisher &) {}

void CfgSubmenu::removeSource(const Publisher &) {}
