// Reading a reel back as a player does: ffprobe for the stream, ffmpeg for the pixels (decoded to
// the stream's own YUV 4:2:0, turned into RGB with the BT.709 limited-range matrix here).
#pragma once

#include <array>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace noctivar::testing {

inline std::string runCommand(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 65536> buffer;
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    ::pclose(pipe);
  }
  return output;
}

struct Rgb {
  double r = 0, g = 0, b = 0;
};

// BT.709, limited range (Y 16-235, Cb and Cr 16-240), to 8-bit RGB levels (not rounded).
inline Rgb bt709ToRgb(int y, int cb, int cr) {
  const double luma = (y - 16) / 219.0, pb = (cb - 128) / 224.0, pr = (cr - 128) / 224.0;
  return {255 * (luma + 1.5748 * pr), 255 * (luma - 0.187324 * pb - 0.468124 * pr), 255 * (luma + 1.8556 * pb)};
}

// The RGB of the pixel at (x, y) of every frame of `file` (width × height, even sides), in order.
inline std::vector<Rgb> decodedPixels(const std::filesystem::path& file, int width, int height, int x, int y) {
  const std::string raw = runCommand("ffmpeg -v error -i '" + file.string() + "' -f rawvideo -pix_fmt yuv420p -");
  const size_t lumaSize = size_t(width) * size_t(height), chromaSize = lumaSize / 4;
  std::vector<Rgb> pixels;
  for (size_t at = 0; at + lumaSize + 2 * chromaSize <= raw.size(); at += lumaSize + 2 * chromaSize) {
    auto byte = [&](size_t i) { return int(static_cast<uint8_t>(raw[at + i])); };
    const size_t chroma = size_t(y / 2) * size_t(width / 2) + size_t(x / 2);
    pixels.push_back(bt709ToRgb(byte(size_t(y) * size_t(width) + size_t(x)), byte(lumaSize + chroma),
                                byte(lumaSize + chromaSize + chroma)));
  }
  return pixels;
}

inline std::vector<Rgb> decodedCentres(const std::filesystem::path& file, int width, int height) {
  return decodedPixels(file, width, height, width / 2, height / 2);
}

} // namespace noctivar::testing
