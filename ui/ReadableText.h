#pragma once

#include <QString>

#include <string_view>

namespace ui {

// Bytes from a file shown as text: UTF-8 where they are valid UTF-8, and every other byte as the Windows-1252
// character it stands for, since an 8-bit text such as "CQ \xe9t\xe9" most likely comes from that code page (or
// Latin-1, which it extends). Nothing becomes U+FFFD, so the text stays readable.
QString ReadableText(std::string_view bytes);

}  // namespace ui
