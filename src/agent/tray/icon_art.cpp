// Draws the tray's two icons into PNG files at build time: ombrix_tray_art <output folder>.
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Colour channels run from 0 to 255, but alpha from 0 to 1.
struct Rgba {
  double r, g, b, a;
};

constexpr int kSize = 64;
constexpr int kSamples = 4;  // per axis, for smooth edges

const Rgba kClear{0, 0, 0, 0};
const Rgba kIndigo{67, 56, 202, 1};
const Rgba kWhite{255, 255, 255, 1};
const Rgba kAmber{245, 158, 11, 1};

bool within(double x, double y, double cx, double cy, double r) { return std::hypot(x - cx, y - cy) <= r; }

// The mark: a disc holding a ring round a dot; the update variant adds a badge at the top right.
Rgba colourAt(double x, double y, bool badge) {
  if (badge) {
    // The badge lies over the disc, so it is tested first. Amber comes before white because the
    // white circle contains it: radius 11 inside 14 leaves a rim of 3 pixels.
    if (within(x, y, 50, 14, 11)) return kAmber;
    if (within(x, y, 50, 14, 14)) return kWhite;
  }
  if (!within(x, y, 32, 32, 30)) return kClear;
  double d = std::hypot(x - 32, y - 32);
  if ((d >= 12 && d <= 19) || d <= 4.5) return kWhite;
  return kIndigo;
}

// Returns rows in PNG's raw layout: a filter byte, then 64 pixels of 4 bytes, so 257 bytes a row
// and 16448 in all.
std::vector<std::uint8_t> render(bool badge) {
  std::vector<std::uint8_t> rows;
  for (int y = 0; y < kSize; ++y) {
    rows.push_back(0);  // filter: none
    for (int x = 0; x < kSize; ++x) {
      Rgba sum{0, 0, 0, 0};
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx) {
          // Samples sit at the centres of a 4 by 4 grid, at offsets 0.125, 0.375, 0.625 and 0.875.
          Rgba c = colourAt(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples, badge);
          // Weighting by alpha keeps the black of clear samples from darkening the edges.
          sum = {sum.r + c.r * c.a, sum.g + c.g * c.a, sum.b + c.b * c.a, sum.a + c.a};
        }
      double a = sum.a / (kSamples * kSamples);
      // Dividing by the alpha sum undoes the weighting. With 8 of 16 samples indigo and the rest
      // clear, the colour stays 67, 56, 202 and alpha is 128. A fully clear pixel gives 0 instead
      // of dividing by zero.
      auto channel = [&](double premultiplied) {
        return static_cast<std::uint8_t>(sum.a > 0 ? std::lround(premultiplied / sum.a) : 0);
      };
      rows.insert(rows.end(), {channel(sum.r), channel(sum.g), channel(sum.b),
                               static_cast<std::uint8_t>(std::lround(a * 255))});
    }
  }
  return rows;
}

// PNG stores integers with the high byte first.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts the data alone, while the checksum covers type and data. IEND therefore has
// length 0 but still a checksum.
void chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

bool writePng(const std::string& path, const std::vector<std::uint8_t>& rows) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> header;
  put32(header, kSize);
  put32(header, kSize);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  chunk(png, "IHDR", header);
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::vector<std::uint8_t> packed(size);
  // compress2 replaces size, at first the buffer's capacity, with the packed length, which the
  // resize below relies on.
  if (compress2(packed.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 9) != Z_OK) return false;
  packed.resize(size);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", {});
  // If the file cannot be opened, the write does nothing and the result is false.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  if (!writePng(dir + "/ombrix-tray.png", render(false)) || !writePng(dir + "/ombrix-tray-update.png", render(true))) {
    std::fprintf(stderr, "cannot write the icons into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
