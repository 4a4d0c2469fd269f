#pragma once

// What several files of MainMenu share: the window's clock in whole seconds and the style sheet of
// its transparent buttons. Included by those files only.

#include "engine/EngineClock.h"

#include <QtGlobal>

namespace MainMenuCommon
{
// A flat button shows nothing of its own, not even when pressed, so only the
// caption painted under it is seen.
inline const char* const kTransparentStyle =
    "QPushButton, QPushButton:pressed, QPushButton:hover, QPushButton:focus, QLabel "
    "{ background-color: rgba(0,0,0,0); border: none; }";

// Whole seconds since 1970 on the engine's clock (which a test may scale): the
// window's time stamps and the holds measured from them.
inline qint64 nowSeconds()
{
    return qint64(EngineClock::now());
}
} // namespace MainMenuCommon
