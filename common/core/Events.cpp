/*
 * Hands control to Qt's event loop once to run the pending events.
 */
#include "Events.h"

#include <QCoreApplication>

void DoEvents() { QCoreApplication::processEvents(); }
