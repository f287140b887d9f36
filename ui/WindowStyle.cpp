#include "ui/WindowStyle.h"

namespace ui {

QFont WindowFont() {
  // The windows' pixel layout was drawn for "MS Sans Serif". Where it is missing, fontconfig's sans serif face,
  // DejaVu Sans, is about a sixth wider: the longest Help line takes 284 px of the memo's 258 and wraps, and
  // "Resume" and "Mins" outgrow their controls. DejaVu Sans Condensed (Debian's fonts-dejavu-extra) fits them:
  // that line takes 256 px. Faces the desktop lacks are passed over.
  // Inserted once, however often this is called.
  QFont::insertSubstitution("MS Sans Serif", "DejaVu Sans Condensed");
  QFont font("MS Sans Serif", 8);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

}  // namespace ui
