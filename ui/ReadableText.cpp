#include "ui/ReadableText.h"

#include <array>
#include <cstddef>

#include "synthesis/Utf8.h"

namespace ui {
namespace {

// Windows-1252 at 0x80..0x9F; the five bytes it leaves undefined stand for the control characters Latin-1 gives
// them, as browsers decode them.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t FromWindows1252(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F ? kWindows1252High[byte - 0x80] : char16_t{byte};
}

}  // namespace

QString ReadableText(std::string_view bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  while (!bytes.empty()) {
    char32_t codePoint = 0;
    const std::size_t length = synthesis::Utf8SequenceAt(bytes, codePoint);
    if (length == 0) {
      text += QChar(FromWindows1252(static_cast<unsigned char>(bytes.front())));
      bytes.remove_prefix(1);
    } else {
      text += QString::fromUtf8(bytes.data(), static_cast<qsizetype>(length));
      bytes.remove_prefix(length);
    }
  }
  return text;
}

}  // namespace ui
