#pragma once

#include <QFont>

namespace ui {

// The windows' font: "MS Sans Serif" at 8 points where the desktop has it, else its sans serif face at that size.
inline QFont WindowFont() {
  QFont font("MS Sans Serif", 8);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

// The Configure and Help windows: a title bar with a close button, nothing to minimize or maximize.
inline constexpr Qt::WindowFlags kDialogFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

}  // namespace ui
