/*
 * Checks that every factory of the kit's two error types yields the expected code and message, and
 * that errorDescription and what() agree on the same text. A table drives a single loop for
 * MossplateError. A second test reads back the payloads the factories keep: the display and Space
 * numbers, and the URL. It also shows the message uses the file path, not the percent-encoded URL
 * text. PluginkitError gets spot checks of its message and code.
 */
#include "kit/MossplateError.h"
#include "kit/PluginkitError.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace noctivar::kit;
using noctivar::platform::Url;

// The table includes inputs at the limits of formatting: a negative display number, an empty
// runtime_error message (the text then ends right after ": ") and a path containing a space.
TEST(MossplateError, EveryCaseReadsExactly) {
  struct Case {
    MossplateError error;
    MossplateError::Code code;
    const char* text;
  };
  const Case cases[] = {
      {MossplateError::unsupportedOperation("wallpaper on Ventura"), MossplateError::Code::unsupportedOperation,
       "Unsupported operation: wallpaper on Ventura"},
      {MossplateError::fileNotFound(Url::fromFilePath("/Users/a b/Index.plist", false)),
       MossplateError::Code::fileNotFound, "File not found: /Users/a b/Index.plist"},
      {MossplateError::permissionDenied("x"), MossplateError::Code::permissionDenied, "Permission denied: x"},
      {MossplateError::invalidConfiguration("no Spaces"), MossplateError::Code::invalidConfiguration,
       "Invalid configuration: no Spaces"},
      {MossplateError::plistReadError("binary data"), MossplateError::Code::plistReadError,
       "Failed to read plist: binary data"},
      {MossplateError::plistWriteError("/p: No space left on device"), MossplateError::Code::plistWriteError,
       "Failed to write plist: /p: No space left on device"},
      {MossplateError::screensaverNotFound("Drift"), MossplateError::Code::screensaverNotFound,
       "Screensaver not found: Drift"},
      {MossplateError::displayNotFound(3), MossplateError::Code::displayNotFound, "Display 3 not found"},
      {MossplateError::displayNotFound(-12345), MossplateError::Code::displayNotFound, "Display -12345 not found"},
      {MossplateError::spaceNotFoundOnDisplay(2, 5), MossplateError::Code::spaceNotFoundOnDisplay,
       "Space 5 not found on Display 2"},
      {MossplateError::unknownError(std::runtime_error("disk on fire")), MossplateError::Code::unknownError,
       "Unknown error: disk on fire"},
      {MossplateError::unknownError(std::runtime_error("")), MossplateError::Code::unknownError, "Unknown error: "},
      {MossplateError::spaceNotFound(), MossplateError::Code::spaceNotFound, "Space not found"},
      {MossplateError::sonomaRequired(), MossplateError::Code::sonomaRequired,
       "This feature requires macOS 14.0 (Sonoma) or later"},
      {MossplateError::invalidScreenIdentifier(), MossplateError::Code::invalidScreenIdentifier,
       "Invalid screen identifier provided"},
      {MossplateError::systemVersionDetectionFailed(), MossplateError::Code::systemVersionDetectionFailed,
       "Failed to detect macOS version"},
  };
  for (const Case& c : cases) {
    // Streaming the expected text labels a failing row, since Case has no name field.
    EXPECT_EQ(c.error.code(), c.code) << c.text;
    EXPECT_EQ(c.error.errorDescription(), c.text);
    // what() returns a C string, so EXPECT_STREQ compares it by content and not by pointer.
    EXPECT_STREQ(c.error.what(), c.text);
  }
}

TEST(MossplateError, PayloadsStayReadable) {
  auto e = MossplateError::spaceNotFoundOnDisplay(2, 5);
  EXPECT_EQ(e.displayNumber(), 2);
  EXPECT_EQ(e.spaceNumber(), 5);
  auto f = MossplateError::fileNotFound(Url::fromFilePath("/a%b", false));
  // ASSERT ends the test here if no URL was kept, so the dereference that follows never runs on an
  // empty value.
  ASSERT_TRUE(f.url());
  EXPECT_EQ(f.url()->absoluteString(), "file:///a%25b");
  EXPECT_EQ(f.errorDescription(), "File not found: /a%b"); // the path, not the URL text
}

TEST(PluginkitError, Messages) {
  // The trailing newline of the tool output stays in the message verbatim; nothing trims it.
  EXPECT_EQ(PluginkitError::commandFailed("boom\n").errorDescription(), "pluginkit command failed: boom\n");
  EXPECT_EQ(PluginkitError::extensionNotFound("com.x").errorDescription(), "Extension not found: com.x");
  EXPECT_EQ(PluginkitError::commandFailed("t").code(), PluginkitError::Code::commandFailed);
}
