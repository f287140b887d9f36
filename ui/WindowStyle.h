#pragma once

#include <QFont>

namespace ui {

// The windows' font: "MS Sans Serif" at 8 points (11 pixels high) where the desktop has it, else a face as narrow.
QFont WindowFont();

// The Configure and Help windows: a title bar with a close button, nothing to minimize or maximize.
inline constexpr Qt::WindowFlags kDialogFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

}  // namespace ui
