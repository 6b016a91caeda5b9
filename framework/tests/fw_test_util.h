#pragma once
// Brings the framework up on the offscreen platform for the framework's tests; the bounded
// waits are testsupport's (fw_wait.h).
#include "fw/application.h"
#include "fw/core.h"
#include "fw_wait.h"

#include <QByteArray>
#include <QtGlobal>

namespace fwtest {

// Starts the framework; without a display (CI) on the offscreen platform.
inline void InitOffscreenFramework()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // no display in CI
    fw::InitFramework();
}

} // namespace fwtest
