// Text: the font registry, line metrics and bounds, drawing, and paragraph frames.
#include "engine/gfx2d/Bitmap.h"
#include "engine/gfx2d/FontRegistry.h"
#include "engine/gfx2d/Painter.h"
#include "engine/gfx2d/TextFrame.h"
#include "engine/gfx2d/TextLine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace noctivar::gfx2d;
using noctivar::platform::Point;
using noctivar::platform::Rect;
using noctivar::platform::RGBA;

namespace {

// The alpha-weighted box of what was drawn: min x, min y, max x + 1, max y + 1 of pixels above 40.
Rect inkBox(const Bitmap& b) {
  // l and t start past the far edge and r and bot at -1, so the first pixel that passes sets all
  // four edges; r still at -1 afterwards means nothing passed.
  int l = b.width(), t = b.height(), r = -1, bot = -1;
  // Every pixel is scanned; the top byte of the 32-bit pixel is taken as alpha, so a pixel counts
  // only when that byte exceeds 40 of 255 and faint antialiased fringes are left out.
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x)
      if ((b.pixel(x, y) >> 24) > 40) {
        l = std::min(l, x);
        r = std::max(r, x);
        t = std::min(t, y);
        bot = std::max(bot, y);
      }
  // An all-clear bitmap gives an empty Rect, which the callers test with isEmpty.
  if (r < 0) return {};
  // The max edges are inclusive, hence the +1: ink in columns 10 to 19 gives x 10 and width 10.
  return {double(l), double(t), double(r + 1 - l), double(bot + 1 - t)};
}

} // namespace

// Three checks: every face name in the list is registered under exactly that name, every
// registered face resolves to a file that exists and equals its own file field, and an unknown
// name falls back to a fixed face's file.
TEST(FontRegistry, EveryNameResolvesToItsInstalledFile) {
  const std::vector<std::string> used = {"Menlo-Bold",          "HelveticaNeue-Medium",         "HelveticaNeue-Bold",
                                         "HelveticaNeue-Light", "HelveticaNeue-CondensedBlack", "Helvetica-Bold",
                                         "HiraginoSans-W5"};
  // face() must return a face whose name equals the request; a silent fallback would show up here
  // as a different name.
  for (const std::string& name : used) EXPECT_EQ(FontRegistry::face(name).name, name) << name << " is registered";
  for (const FontFace& f : FontRegistry::faces()) {
    // resolvedFile is asked through the shared instance while faces() is static, so the two paths
    // must agree on each path string.
    std::string file = FontRegistry::shared().resolvedFile(f.name);
    EXPECT_TRUE(std::filesystem::exists(file)) << f.name << " -> '" << file << "'";
    EXPECT_EQ(file, f.file) << f.name;
  }
  // An unregistered name is not an error: it resolves to the file of the face looked up by the
  // plain family name.
  EXPECT_EQ(FontRegistry::shared().resolvedFile("NoSuchFont-Oblique"), FontRegistry::face("Helvetica").file);
}

TEST(FontRegistry, CoverageIsPerFaceAndFallsBackPerCharacter) {
  FontRegistry& r = FontRegistry::shared();
  EXPECT_TRUE(r.covers("Menlo-Bold", U'A'));
  EXPECT_FALSE(r.covers("Menlo-Bold", 0xFF76)) << "the mono face has no half-width katakana";
  EXPECT_TRUE(r.covers("HiraginoSans-W5", 0xFF76));
  EXPECT_EQ(r.faceFor("Menlo-Bold", U'A'), "Menlo-Bold");
  // The mono face lacks U+FF76, so faceFor moves to a face that covers it.
  EXPECT_EQ(r.faceFor("Menlo-Bold", 0xFF76), "HiraginoSans-W5");
  // When no face covers a code point, faceFor keeps the requested face instead of returning an
  // empty name.
  EXPECT_EQ(r.faceFor("Menlo-Bold", 0x10FFFD), "Menlo-Bold") << "nothing covers a private-use code point";
}

TEST(TextLine, AdvancesArePositiveAndScaleLinearly) {
  for (const FontFace& f : FontRegistry::faces()) {
    TextLine small("Ag0", {f.name, 20});
    TextLine large("Ag0", {f.name, 40});
    EXPECT_GT(small.width(), 0) << f.name;
    // Doubling the size from 20 to 40 must double the width within 1e-3; advances rounded per size
    // would break that proportion.
    EXPECT_NEAR(large.width(), 2 * small.width(), 1e-3) << f.name << ": hinting must be off";
    EXPECT_GT(small.ascent(), 0) << f.name;
    EXPECT_GT(small.descent(), 0) << f.name;
  }
  // Monospace: the same advance for every character; a trailing space counts.
  TextLine i("i", {"Menlo-Bold", 30}), m("M", {"Menlo-Bold", 30}), im(" i ", {"Menlo-Bold", 30});
  EXPECT_NEAR(i.width(), m.width(), 1e-6);
  // " i " is three equal advances in the mono face, so leading and trailing spaces count like
  // glyphs.
  EXPECT_NEAR(im.width(), 3 * i.width(), 1e-3);
  // An empty string has zero width, not the width of some placeholder glyph.
  EXPECT_EQ(TextLine("", {"Menlo-Bold", 30}).width(), 0);
}

TEST(TextLine, InkAndOpticalBoundsRelativeToTheBaseline) {
  TextLine line("Hx", {"Helvetica-Bold", 100});
  Rect ink = line.inkBounds();
  // y grows downwards and 0 is the baseline, so a cap height of more than 60 at size 100 shows as
  // a minY below -60.
  EXPECT_LT(ink.minY(), -60) << "capital height above the baseline";
  EXPECT_NEAR(ink.maxY(), 0, 2) << "no descender";
  EXPECT_GT(ink.minX(), 0);
  EXPECT_LT(ink.maxX(), line.width() + 1);
  Rect optical = line.opticalBounds();
  // Optical bounds are the full advance box from ascent above the baseline to descent below,
  // starting at the origin, unlike ink bounds which hug the drawn outlines.
  EXPECT_EQ(optical.x, 0);
  EXPECT_DOUBLE_EQ(optical.y, -line.ascent());
  EXPECT_DOUBLE_EQ(optical.height, line.ascent() + line.descent());
  EXPECT_DOUBLE_EQ(optical.width, line.width());
  // Spaces have advances but no ink, so their ink box is empty.
  EXPECT_TRUE(TextLine("   ", {"Helvetica-Bold", 100}).inkBounds().isEmpty());
  EXPECT_FALSE(TextLine("ｱｲｳ", {"HiraginoSans-W5", 40}).inkBounds().isEmpty()) << "half-width katakana";
}

TEST(TextLine, DrawsItsInkWhereItsBoundsSayAndCentresInACell) {
  for (const char* text : {"O", "g", "7", "W"}) {
    Bitmap cell(64, 64);
    // The size is 72 % of the 64-pixel cell, 46.08.
    TextLine line(text, {"Menlo-Bold", 64 * 0.72});
    {
      // The painter lives in its own block so it is gone before inkBox reads the cell.
      Painter p(cell);
      // centredOrigin places the ink box's middle on the cell's middle, so whatever a glyph's
      // bearing or descender ("g"), its drawn pixels must centre within 1.5 px of (32, 32).
      p.drawText(line, centredOrigin({0, 0, 64, 64}, line.inkBounds()), {1, 1, 1, 1});
    }
    Rect drawn = inkBox(cell);
    ASSERT_FALSE(drawn.isEmpty()) << text;
    EXPECT_NEAR(drawn.midX(), 32, 1.5) << text;
    EXPECT_NEAR(drawn.midY(), 32, 1.5) << text;
    // The raster must agree with inkBounds within 2 px, tying the metric to what the painter
    // actually writes.
    EXPECT_NEAR(drawn.width, line.inkBounds().width, 2) << text;
    EXPECT_NEAR(drawn.height, line.inkBounds().height, 2) << text;
  }
}

TEST(TextLine, TextTakesShadowsAndTransforms) {
  Bitmap b(120, 60);
  TextLine line("II", {"Helvetica-Bold", 40});
  {
    Painter p(b);
    // A red shadow offset 60 px to the right; the sample 60 px right of a text sample reads it.
    p.setShadow({60, 0}, 0, {1, 0, 0, 1});
    p.drawText(line, {5, 45}, {1, 1, 1, 1});
  }
  // Ink bounds are relative to the baseline origin, so shifting by the draw origin (5, 45) gives
  // the text's box in the bitmap.
  Rect ink = line.inkBounds().offsetBy(5, 45);
  uint32_t text = b.pixel(int(ink.x + 3), int(ink.midY()));
  uint32_t shadow = b.pixel(int(ink.x + 63), int(ink.midY()));
  // 3 px inside the first stroke, on the ink's middle row: opaque white; 0xFFFF0000 below is
  // opaque red with alpha in the top byte.
  EXPECT_EQ(text, 0xFFFFFFFFu);
  EXPECT_EQ(shadow, 0xFFFF0000u);
}

TEST(TextFrame, WrapsWordsAndDropsLinesThatDoNotFit) {
  Font font{"Helvetica-Bold", 20};
  std::string text = "the quick brown fox jumps over the lazy dog again and again";
  // A height of 1000 fits every line, so all the text must come back.
  TextFrame tall(text, font, 120, 1000);
  ASSERT_GT(tall.lines().size(), 3u);
  std::string joined;
  double lastBaseline = 0;
  for (const TextFrame::Line& l : tall.lines()) {
    EXPECT_LE(l.bounds.width, 120 + 1e-6);
    // Baselines must strictly increase, starting above 0 so the first line sits below the frame's
    // top.
    EXPECT_GT(l.baseline, lastBaseline);
    lastBaseline = l.baseline;
    joined += l.text;
  }
  // Joining the lines reproduces the input exactly, so the spaces at breaks are kept on some line,
  // not dropped.
  EXPECT_EQ(joined, text) << "every character on some line, in order";

  double lineHeight = tall.lines()[0].bounds.height;
  // 2.5 line heights hold exactly two whole lines; half a line holds none, so a line that only
  // partly fits is dropped rather than clipped.
  TextFrame twoLines(text, font, 120, 2.5 * lineHeight);
  EXPECT_EQ(twoLines.lines().size(), 2u);
  EXPECT_TRUE(TextFrame(text, font, 120, 0.5 * lineHeight).lines().empty());

  TextFrame longWord("Supercalifragilisticexpialidocious", font, 60, 1000);
  // One 34-letter word in a 60-wide frame must still be split into several lines.
  EXPECT_GT(longWord.lines().size(), 2u) << "a word wider than the frame breaks between characters";

  Bitmap b(130, 200);
  {
    Painter p(b);
    // The frame is drawn with its top-left at (5, 10); the checks below keep the ink between y 10
    // and 10 plus two line heights, with 1 px for antialiasing.
    p.drawText(twoLines, {5, 10}, {1, 1, 1, 1});
  }
  Rect drawn = inkBox(b);
  EXPECT_GE(drawn.minY(), 10);
  EXPECT_LE(drawn.maxY(), 10 + 2 * lineHeight + 1);
  EXPECT_GE(drawn.minX(), 5);
}

TEST(TextLine, LinesCanBeMadeOnSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<double> widths(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 50; ++k) {
        TextLine line("Snake 0123", {"HelveticaNeue-Medium", 30});
        Bitmap b(200, 50);
        Painter p(b);
        p.drawText(line, {0, 40}, {1, 1, 1, 1});
        widths[i] = line.width();
      }
    });
  for (auto& t : threads) t.join();
  // Equal widths from every thread mean shaping under contention gave the same result.
  for (double w : widths) EXPECT_DOUBLE_EQ(w, widths[0]);
}
