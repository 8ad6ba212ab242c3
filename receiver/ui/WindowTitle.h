// The titles of the receiver's windows: what the window is, then the program's name, as a desktop's
// window list and task switcher show them beside other programs' windows.
#pragma once

#include <QString>

#include "common/Logger.h"

inline QString receiverWindowTitle(const QString& what) {
    return what + QStringLiteral(" \u2014 ") + QString::fromUtf8(kApplicationIdentifier);
}
