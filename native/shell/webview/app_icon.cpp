#include "shell/webview/app_icon.h"

#include <algorithm>
#include <cmath>

namespace quorva::shell::webview {
namespace {

struct Bar {
  double x, y;  // top left on the mark's 32-unit box
  std::uint8_t r, g, b;
  double alpha;
};

// Three bars of 22 × 5 units with round ends, stepped to the right, in the light theme's brand
// colours (the same mark the page draws beside the book name).
constexpr Bar kBars[] = {
    {2, 6, 0xa8, 0xb6, 0x85, 0.55},
    {5, 13.5, 0xc2, 0x5b, 0x3a, 0.85},
    {8, 21, 0x6b, 0x8e, 0x4e, 1.0},
};
constexpr double kBarW = 22, kBarH = 5, kRadius = 2.5, kBox = 32;

bool inside(const Bar& bar, double x, double y) {
  const double left = bar.x + kRadius, right = bar.x + kBarW - kRadius;
  const double cy = bar.y + kBarH / 2;
  if (y < bar.y || y > bar.y + kBarH) return false;
  const double cx = std::clamp(x, left, right);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= kRadius * kRadius;
}

}  // namespace

std::vector<std::uint8_t> app_icon_rgba(int size) {
  if (size <= 0) return {};
  std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4, 0);
  constexpr int kSamples = 4;  // per axis: smooth edges at small sizes
  const double unit = kBox / size;
  for (int row = 0; row < size; ++row) {
    for (int col = 0; col < size; ++col) {
      // Bars are painted over one another in order, each sample's colour by "over".
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = (col + (sx + 0.5) / kSamples) * unit;
          const double y = (row + (sy + 0.5) / kSamples) * unit;
          double sr = 0, sg = 0, sb = 0, sa = 0;
          for (const Bar& bar : kBars) {
            if (!inside(bar, x, y)) continue;
            sr = bar.r * bar.alpha + sr * (1 - bar.alpha);
            sg = bar.g * bar.alpha + sg * (1 - bar.alpha);
            sb = bar.b * bar.alpha + sb * (1 - bar.alpha);
            sa = bar.alpha + sa * (1 - bar.alpha);
          }
          r += sr;
          g += sg;
          b += sb;
          a += sa;
        }
      }
      const double n = kSamples * kSamples;
      std::uint8_t* p = &px[(static_cast<std::size_t>(row) * size + col) * 4];
      if (a > 0) {
        // The sums are premultiplied; pixels are stored straight.
        p[0] = static_cast<std::uint8_t>(std::lround(r / a));
        p[1] = static_cast<std::uint8_t>(std::lround(g / a));
        p[2] = static_cast<std::uint8_t>(std::lround(b / a));
      }
      p[3] = static_cast<std::uint8_t>(std::lround(a / n * 255));
    }
  }
  return px;
}

}  // namespace quorva::shell::webview
