// The wallpaper picker's settings view models and their keyed coding.
//
// The system framework reads the coded form back into its own types, so every type, field name,
// case name, the payload labels "url" and "_0" and the asymmetric decoding rules are fixed: the
// picker cannot read anything else. Texts compare by Unicode canonical equivalence.
#pragma once

#include "extension/schema/CodedForm.h"
#include "platform/url/Url.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace noctivar::schema {

// URLs compare by their text, as the platform compares them.
using URL = platform::Url;

// Bundle identifier of the providing extension; coded as the bare string.
struct ChoiceProviderID {
  std::string rawValue;
};

struct GroupID {
  std::string id;
};

struct GroupSortID {
  std::string id;
};

struct ContextMenuItem {
  std::string identifier;
  std::string name;
};

struct ContextMenu {
  std::vector<ContextMenuItem> items;
};

// No fields; codes as an empty dictionary and reads from anything.
struct WallpaperOption {};

enum class CustomButton { addPhotoButton, addColorButton, shuffleColorsButton };
enum class Disposability { none, removable, purgeable };
enum class ContentBadge { none, video, dynamic };
enum class RefreshPolicy { default_ };

// `image(url:)` or `customButton(_:)`.
struct Thumbnail {
  struct Image {
    URL url;
  };
  std::variant<Image, CustomButton> value;

  static Thumbnail image(URL url) { return Thumbnail{Image{std::move(url)}}; }
  static Thumbnail customButton(CustomButton b) { return Thumbnail{b}; }
  bool isImage() const { return std::holds_alternative<Image>(value); }
  const URL* url() const;
  std::optional<CustomButton> button() const;
};

struct ChoiceIDDescriptor {
  ChoiceProviderID provider;
  std::string identifier;
  std::vector<URL> files;
  Bytes configuration;
};

struct ChoiceID {
  std::string id;
  ChoiceIDDescriptor descriptor;
};

struct ChoiceDescriptor {
  ChoiceID id;
  ChoiceProviderID provider;
  std::string identifier;
  std::optional<std::string> name;
  std::string localizedDescription;
  Thumbnail thumbnail;
  bool isDownloaded = false;
  std::vector<WallpaperOption> options;
};

struct SettingsItem {
  ChoiceID id;
  std::string localizedName;
  Thumbnail thumbnail;
  ChoiceDescriptor choice;
  ContentBadge contentBadge = ContentBadge::none;
  bool showInTopLevel = false;
  std::int64_t sortOrder = 0;
  Disposability disposability = Disposability::none;
};

struct SettingsGroup {
  GroupID id;
  std::vector<SettingsItem> items;
  std::string localizedName;
  Disposability disposability = Disposability::none;
  std::int64_t sortOrder = 0;
  GroupSortID sortID;
  std::optional<ChoiceID> allChoiceID;
  bool shouldHideItemLabels = false;
  std::optional<ContextMenu> contextMenu;
  std::optional<Bytes> thumbnail;
};

struct SettingsViewModel {
  std::vector<SettingsGroup> groups;
  RefreshPolicy refreshPolicy = RefreshPolicy::default_;
  bool isModificationDisabled = false;
};

struct SettingsViewModels {
  std::optional<SettingsViewModel> desktop;
  std::optional<SettingsViewModel> screenSaver;
};

// Equality: fields in table order, texts by canonical equivalence.
bool operator==(const ChoiceProviderID&, const ChoiceProviderID&);
bool operator==(const GroupID&, const GroupID&);
bool operator==(const GroupSortID&, const GroupSortID&);
bool operator==(const ContextMenuItem&, const ContextMenuItem&);
bool operator==(const ContextMenu&, const ContextMenu&);
inline bool operator==(const WallpaperOption&, const WallpaperOption&) { return true; }
bool operator==(const Thumbnail&, const Thumbnail&);
bool operator==(const ChoiceIDDescriptor&, const ChoiceIDDescriptor&);
bool operator==(const ChoiceID&, const ChoiceID&);
bool operator==(const ChoiceDescriptor&, const ChoiceDescriptor&);
bool operator==(const SettingsItem&, const SettingsItem&);
bool operator==(const SettingsGroup&, const SettingsGroup&);
bool operator==(const SettingsViewModel&, const SettingsViewModel&);
bool operator==(const SettingsViewModels&, const SettingsViewModels&);

// The case names, as coded.
const char* caseName(CustomButton);
const char* caseName(Disposability);
const char* caseName(ContentBadge);
const char* caseName(RefreshPolicy);

// Encoding: the value's coded form (an optional that is absent leaves its key out).
CodedNode encode(const ChoiceProviderID&);
CodedNode encode(const GroupID&);
CodedNode encode(const GroupSortID&);
CodedNode encode(const ContextMenuItem&);
CodedNode encode(const ContextMenu&);
CodedNode encode(const WallpaperOption&);
CodedNode encode(CustomButton);
CodedNode encode(Disposability);
CodedNode encode(ContentBadge);
CodedNode encode(RefreshPolicy);
CodedNode encode(const URL&);
CodedNode encode(const Thumbnail&);
CodedNode encode(const ChoiceIDDescriptor&);
CodedNode encode(const ChoiceID&);
CodedNode encode(const ChoiceDescriptor&);
CodedNode encode(const SettingsItem&);
CodedNode encode(const SettingsGroup&);
CodedNode encode(const SettingsViewModel&);
CodedNode encode(const SettingsViewModels&);

// Decoding: the value read back from a node, or engine::DecodingError.
template <class T> T decode(const CodedNode& node);

} // namespace noctivar::schema
