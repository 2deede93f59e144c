/*
 * Checks Url in four ways: file URLs built from paths, with percent-escaping and a trailing slash
 * for folders; strict rejection of malformed text; the path pieces of parsed URLs; and appending a
 * component, which escapes it. A parsed URL gives back its exact text from absoluteString.
 */
#include "platform/url/Url.h"

#include <gtest/gtest.h>

#include <filesystem>

using noctivar::platform::Url;

TEST(Url, FileUrlEscapesThePathAndMarksFolders) {
  Url u = Url::fromFilePath("/Library/Screen Savers/Grüße;1.saver", true);
  // The space, the UTF-8 bytes of ü and ß, and the semicolon are escaped. The true hint adds the
  // trailing slash, while path() keeps the unescaped form without it.
  EXPECT_EQ(u.absoluteString(), "file:///Library/Screen%20Savers/Gr%C3%BC%C3%9Fe%3B1.saver/");
  EXPECT_EQ(u.path(), "/Library/Screen Savers/Grüße;1.saver");
  EXPECT_EQ(u.lastPathComponent(), "Grüße;1.saver");
  EXPECT_EQ(u.pathExtension(), "saver");
  EXPECT_EQ(u.lastPathComponentDeletingExtension(), "Grüße;1");
  EXPECT_TRUE(u.isFileURL());
  EXPECT_TRUE(u.hasDirectoryPath());

  // With a false hint no slash is added.
  EXPECT_EQ(Url::fromFilePath("/tmp/a b.png", false).absoluteString(), "file:///tmp/a%20b.png");
  // Without a hint the file system decides.
  auto tmp = std::filesystem::temp_directory_path();
  // Without a hint, an existing directory gets the trailing slash, and a path that does not exist
  // counts as a file.
  EXPECT_TRUE(Url::fromFilePath(tmp).hasDirectoryPath());
  EXPECT_FALSE(Url::fromFilePath(tmp / "no-such-file-here").hasDirectoryPath());
}

TEST(Url, ParsingIsStrict) {
  // Rejected: empty text, a raw space, a cut-short escape, an escape that is not hex, raw
  // non-ASCII, angle brackets, a quote, a scheme that starts with a digit, and a second '#'.
  for (const char* bad : {"", "file:///a b", "file:///%2", "file:///%zz", "file:///é", "http://x/<y>", "a\"b",
                          "1http://x", "file:///a#b#c"})
    EXPECT_FALSE(Url::parse(bad)) << bad;
  // Relative references and schemes without an authority, such as mailto, are accepted.
  for (const char* good : {"file:///Users/x/Screen%20Savers/Drift.saver/", "https://host:8080/p?q=1#f", "Drift.saver",
                           "file:///", "relative/path", "mailto:someone@example.com"})
    EXPECT_TRUE(Url::parse(good)) << good;
}

TEST(Url, PathPiecesOfParsedUrls) {
  struct Case {
    const char* text;
    const char* path;
    const char* last;
    const char* ext;
    const char* stem;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"file:///Users/x/My%20Savers/Drift.saver/", "/Users/x/My Savers/Drift.saver", "Drift.saver", "saver", "Drift"},
           {"file:///Apps/Foo.APPEX", "/Apps/Foo.APPEX", "Foo.APPEX", "APPEX", "Foo"},
           {"file:///videos/Aerial", "/videos/Aerial", "Aerial", "", "Aerial"},
           {"file:///a/.hidden", "/a/.hidden", ".hidden", "", ".hidden"},
           {"file:///a/b.tar.gz", "/a/b.tar.gz", "b.tar.gz", "gz", "b.tar"},
           {"file:///", "/", "/", "", "/"},
           {"https://host/dir/pic.jpg?x=1", "/dir/pic.jpg", "pic.jpg", "jpg", "pic"},
       }) {
    auto u = Url::parse(c.text);
    ASSERT_TRUE(u) << c.text;
    EXPECT_EQ(u->absoluteString(), c.text);
    EXPECT_EQ(u->path(), c.path) << c.text;
    EXPECT_EQ(u->lastPathComponent(), c.last) << c.text;
    EXPECT_EQ(u->pathExtension(), c.ext) << c.text;
    EXPECT_EQ(u->lastPathComponentDeletingExtension(), c.stem) << c.text;
  }
}

TEST(Url, AppendingAComponentEscapesIt) {
  Url base = Url::fromFilePath("/Library/Screen Savers", true);
  // The slash inside the component becomes %2F instead of starting a new path segment.
  EXPECT_EQ(base.appendingPathComponent("a b/c.saver", true).absoluteString(),
            "file:///Library/Screen%20Savers/a%20b%2Fc.saver/");
  EXPECT_EQ(base.appendingPathComponent("x.png").absoluteString(), "file:///Library/Screen%20Savers/x.png");
}
