/*
 * Implements equality, case names and keyed coding for the picker's settings types. Equality
 * compares field by field, sending every text through canonicallyEquivalent and every list through
 * element-wise comparison. encode builds PlistDictionary trees, with enums coded as a one-key
 * dictionary holding an empty dictionary and absent optionals left out. decode walks the same keys
 * with the coded helpers, using required for fixed keys and coded::optional for optional ones.
 */
#include "extension/schema/CodableShims.h"

#include "extension/schema/CanonicalText.h"

#include <algorithm>
#include <array>

namespace noctivar::schema {

using coded::asArray;
using coded::asBool;
using coded::asData;
using coded::asInteger;
using coded::asString;
using coded::contains;
using coded::required;
using coded::requireDictionary;

namespace {

bool textEq(const std::string& a, const std::string& b) { return canonicallyEquivalent(a, b); }

// Two absent texts are equal, but an absent text never equals a present one, even an empty one.
bool textEq(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || textEq(*a, *b);
}

// Passing both ends makes lists of different lengths unequal. Elements compare with their own
// operator==, so texts nested inside them still compare canonically.
template <class T> bool listEq(const std::vector<T>& a, const std::vector<T>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Each element goes through its own encode overload, so the array holds the elements' coded forms
// in the same order.
template <class T> CodedNode encodeList(const std::vector<T>& items) {
  PlistArray array;
  array.reserve(items.size());
  for (const auto& item : items) array.push_back(encode(item));
  return array;
}

// Each array element is decoded in order with decode<T>; an empty array gives an empty vector.
template <class T> std::vector<T> decodeList(const CodedNode& node) {
  std::vector<T> out;
  for (const auto& item : asArray(node)) out.push_back(decode<T>(item));
  return out;
}

// An absent key gives nullopt, while a present key is decoded just like a required one.
template <class T> std::optional<T> decodeOptional(const CodedNode& dictionary, const std::string& key) {
  const CodedNode* v = coded::optional(dictionary, key);
  if (!v) return std::nullopt;
  return decode<T>(*v);
}

std::optional<std::string> decodeOptionalString(const CodedNode& dictionary, const std::string& key) {
  const CodedNode* v = coded::optional(dictionary, key);
  if (!v) return std::nullopt;
  return asString(*v);
}

// { case name: {} }: the nested dictionary of no keys.
CodedNode caseDictionary(const char* name) {
  PlistDictionary d;
  d.set(name, PlistDictionary{});
  return d;
}

// The first case, in declaration order, whose key is present; the first case when none is.
// The value under the found key is not read.
template <class E, size_t N> E probeCases(const CodedNode& node, const std::array<E, N>& cases) {
  // Example for ContentBadge: {"video": {}} gives video, {} gives none, and {"dynamic": {},
  // "video": {}} gives video because video is probed before dynamic.
  requireDictionary(node);
  for (E c : cases)
    if (contains(node, caseName(c))) return c;
  return cases[0];
}

} // namespace

// Null for a button thumbnail. Otherwise the pointer points into value, so it stays valid only
// while this Thumbnail lives and keeps its current alternative.
const URL* Thumbnail::url() const {
  auto* image = std::get_if<Image>(&value);
  return image ? &image->url : nullptr;
}

std::optional<CustomButton> Thumbnail::button() const {
  auto* b = std::get_if<CustomButton>(&value);
  // The result is a copy of the case, not a reference into the variant.
  return b ? std::optional<CustomButton>(*b) : std::nullopt;
}

// Equality --------------------------------------------------------------------------------------

bool operator==(const ChoiceProviderID& a, const ChoiceProviderID& b) { return textEq(a.rawValue, b.rawValue); }
bool operator==(const GroupID& a, const GroupID& b) { return textEq(a.id, b.id); }
bool operator==(const GroupSortID& a, const GroupSortID& b) { return textEq(a.id, b.id); }
bool operator==(const ContextMenuItem& a, const ContextMenuItem& b) {
  return textEq(a.identifier, b.identifier) && textEq(a.name, b.name);
}
bool operator==(const ContextMenu& a, const ContextMenu& b) { return listEq(a.items, b.items); }

// Once isImage matches, both url() calls are non-null for images, and for buttons both optionals
// hold a value, so the case comparison is direct.
bool operator==(const Thumbnail& a, const Thumbnail& b) {
  if (a.isImage() != b.isImage()) return false;
  if (a.isImage()) return *a.url() == *b.url();
  return a.button() == b.button();
}

bool operator==(const ChoiceIDDescriptor& a, const ChoiceIDDescriptor& b) {
  // files compare as URLs in order and configuration compares as bytes; only identifier goes
  // through canonical equivalence.
  return a.provider == b.provider && textEq(a.identifier, b.identifier) && listEq(a.files, b.files) &&
         a.configuration == b.configuration;
}

bool operator==(const ChoiceID& a, const ChoiceID& b) { return textEq(a.id, b.id) && a.descriptor == b.descriptor; }

bool operator==(const ChoiceDescriptor& a, const ChoiceDescriptor& b) {
  return a.id == b.id && a.provider == b.provider && textEq(a.identifier, b.identifier) && textEq(a.name, b.name) &&
         textEq(a.localizedDescription, b.localizedDescription) && a.thumbnail == b.thumbnail &&
         a.isDownloaded == b.isDownloaded && listEq(a.options, b.options);
}

bool operator==(const SettingsItem& a, const SettingsItem& b) {
  // sortOrder, the flags and the enums compare exactly; only localizedName uses canonical
  // equivalence.
  return a.id == b.id && textEq(a.localizedName, b.localizedName) && a.thumbnail == b.thumbnail &&
         a.choice == b.choice && a.contentBadge == b.contentBadge && a.showInTopLevel == b.showInTopLevel &&
         a.sortOrder == b.sortOrder && a.disposability == b.disposability;
}

bool operator==(const SettingsGroup& a, const SettingsGroup& b) {
  return a.id == b.id && listEq(a.items, b.items) && textEq(a.localizedName, b.localizedName) &&
         a.disposability == b.disposability && a.sortOrder == b.sortOrder && a.sortID == b.sortID &&
         a.allChoiceID == b.allChoiceID && a.shouldHideItemLabels == b.shouldHideItemLabels &&
         a.contextMenu == b.contextMenu && a.thumbnail == b.thumbnail;
}

// Every RefreshPolicy equals every other: it has one case.
bool operator==(const SettingsViewModel& a, const SettingsViewModel& b) {
  return listEq(a.groups, b.groups) && a.isModificationDisabled == b.isModificationDisabled;
}

bool operator==(const SettingsViewModels& a, const SettingsViewModels& b) {
  return a.desktop == b.desktop && a.screenSaver == b.screenSaver;
}

// Case names ------------------------------------------------------------------------------------

const char* caseName(CustomButton c) {
  switch (c) {
  case CustomButton::addPhotoButton: return "addPhotoButton";
  case CustomButton::addColorButton: return "addColorButton";
  case CustomButton::shuffleColorsButton: return "shuffleColorsButton";
  }
  // Reached only for a value outside the declared cases, which then gets the first case's name.
  return "addPhotoButton";
}

const char* caseName(Disposability c) {
  switch (c) {
  case Disposability::none: return "none";
  case Disposability::removable: return "removable";
  case Disposability::purgeable: return "purgeable";
  }
  return "none";
}

const char* caseName(ContentBadge c) {
  switch (c) {
  case ContentBadge::none: return "none";
  case ContentBadge::video: return "video";
  case ContentBadge::dynamic: return "dynamic";
  }
  return "none";
}

// RefreshPolicy has the single case default_, which is coded under the name "default".
const char* caseName(RefreshPolicy) { return "default"; }

// Encoding --------------------------------------------------------------------------------------

CodedNode encode(const ChoiceProviderID& v) { return v.rawValue; }

CodedNode encode(const GroupID& v) {
  PlistDictionary d;
  d.set("id", v.id);
  return d;
}

CodedNode encode(const GroupSortID& v) {
  PlistDictionary d;
  d.set("id", v.id);
  return d;
}

CodedNode encode(const ContextMenuItem& v) {
  PlistDictionary d;
  d.set("identifier", v.identifier);
  d.set("name", v.name);
  return d;
}

CodedNode encode(const ContextMenu& v) {
  PlistDictionary d;
  d.set("items", encodeList(v.items));
  return d;
}

// An option carries nothing, so every option codes as {}.
CodedNode encode(const WallpaperOption&) { return PlistDictionary{}; }
CodedNode encode(CustomButton v) { return caseDictionary(caseName(v)); }
CodedNode encode(Disposability v) { return caseDictionary(caseName(v)); }
// Example: ContentBadge::video codes as {"video": {}}.
CodedNode encode(ContentBadge v) { return caseDictionary(caseName(v)); }
CodedNode encode(RefreshPolicy v) { return caseDictionary(caseName(v)); }

// The URL's own keyed form: its text under "relative" (URLs here never have a base).
CodedNode encode(const URL& v) {
  PlistDictionary d;
  // The absolute string is stored under "relative", and decode<URL> reads it back through
  // URL::parse.
  d.set("relative", v.absoluteString());
  return d;
}

CodedNode encode(const Thumbnail& v) {
  PlistDictionary d;
  // A thumbnail that is not an image holds a button, so *v.button() has a value in the else
  // branch. The result is {"image": {"url": ...}} or {"customButton": {"_0": {case: {}}}}.
  if (const URL* url = v.url()) {
    PlistDictionary payload;
    payload.set("url", encode(*url));
    d.set("image", std::move(payload));
  } else {
    PlistDictionary payload;
    payload.set("_0", encode(*v.button()));
    d.set("customButton", std::move(payload));
  }
  return d;
}

CodedNode encode(const ChoiceIDDescriptor& v) {
  PlistDictionary d;
  d.set("provider", encode(v.provider));
  d.set("identifier", v.identifier);
  d.set("files", encodeList(v.files));
  // configuration is stored as raw data, unlike the nested types, which go through encode.
  d.set("configuration", v.configuration);
  return d;
}

CodedNode encode(const ChoiceID& v) {
  PlistDictionary d;
  d.set("id", v.id);
  d.set("descriptor", encode(v.descriptor));
  return d;
}

CodedNode encode(const ChoiceDescriptor& v) {
  PlistDictionary d;
  d.set("id", encode(v.id));
  d.set("provider", encode(v.provider));
  d.set("identifier", v.identifier);
  // An absent name leaves its key out instead of coding an empty text.
  if (v.name) d.set("name", *v.name);
  d.set("localizedDescription", v.localizedDescription);
  d.set("thumbnail", encode(v.thumbnail));
  d.set("isDownloaded", v.isDownloaded);
  d.set("options", encodeList(v.options));
  return d;
}

CodedNode encode(const SettingsItem& v) {
  PlistDictionary d;
  d.set("id", encode(v.id));
  d.set("localizedName", v.localizedName);
  d.set("thumbnail", encode(v.thumbnail));
  d.set("choice", encode(v.choice));
  d.set("contentBadge", encode(v.contentBadge));
  d.set("showInTopLevel", v.showInTopLevel);
  d.set("sortOrder", v.sortOrder);
  d.set("disposability", encode(v.disposability));
  return d;
}

CodedNode encode(const SettingsGroup& v) {
  PlistDictionary d;
  d.set("id", encode(v.id));
  d.set("items", encodeList(v.items));
  d.set("localizedName", v.localizedName);
  d.set("disposability", encode(v.disposability));
  d.set("sortOrder", v.sortOrder);
  d.set("sortID", encode(v.sortID));
  // allChoiceID, contextMenu and thumbnail are left out when absent. thumbnail is stored as raw
  // data rather than through encode.
  if (v.allChoiceID) d.set("allChoiceID", encode(*v.allChoiceID));
  d.set("shouldHideItemLabels", v.shouldHideItemLabels);
  if (v.contextMenu) d.set("contextMenu", encode(*v.contextMenu));
  if (v.thumbnail) d.set("thumbnail", *v.thumbnail);
  return d;
}

CodedNode encode(const SettingsViewModel& v) {
  PlistDictionary d;
  d.set("groups", encodeList(v.groups));
  d.set("refreshPolicy", encode(v.refreshPolicy));
  d.set("isModificationDisabled", v.isModificationDisabled);
  return d;
}

CodedNode encode(const SettingsViewModels& v) {
  PlistDictionary d;
  // A value with neither view model codes as an empty dictionary.
  if (v.desktop) d.set("desktop", encode(*v.desktop));
  if (v.screenSaver) d.set("screenSaver", encode(*v.screenSaver));
  return d;
}

// Decoding --------------------------------------------------------------------------------------

template <> ChoiceProviderID decode<ChoiceProviderID>(const CodedNode& n) { return {asString(n)}; }
// GroupID and GroupSortID read their text from an "id" key, matching their encode overloads.
template <> GroupID decode<GroupID>(const CodedNode& n) { return {asString(required(n, "id"))}; }
template <> GroupSortID decode<GroupSortID>(const CodedNode& n) { return {asString(required(n, "id"))}; }

template <> ContextMenuItem decode<ContextMenuItem>(const CodedNode& n) {
  return {asString(required(n, "identifier")), asString(required(n, "name"))};
}

template <> ContextMenu decode<ContextMenu>(const CodedNode& n) {
  return {decodeList<ContextMenuItem>(required(n, "items"))};
}

// The node is never inspected, so any value, even one that is not a dictionary, reads as an
// option.
template <> WallpaperOption decode<WallpaperOption>(const CodedNode&) { return {}; }

template <> CustomButton decode<CustomButton>(const CodedNode& n) {
  return probeCases(n, std::array{CustomButton::addPhotoButton, CustomButton::addColorButton,
                                  CustomButton::shuffleColorsButton});
}

template <> Disposability decode<Disposability>(const CodedNode& n) {
  return probeCases(n, std::array{Disposability::none, Disposability::removable, Disposability::purgeable});
}

template <> ContentBadge decode<ContentBadge>(const CodedNode& n) {
  return probeCases(n, std::array{ContentBadge::none, ContentBadge::video, ContentBadge::dynamic});
}

// Only the node's kind is checked; its keys are ignored and the single case is returned.
template <> RefreshPolicy decode<RefreshPolicy>(const CodedNode& n) {
  requireDictionary(n);
  return RefreshPolicy::default_;
}

template <> URL decode<URL>(const CodedNode& n) {
  std::string text = asString(required(n, "relative"));
  auto url = URL::parse(text);
  // Text that URL::parse rejects is reported as corrupted data instead of being replaced by a
  // fallback URL.
  if (!url) throw engine::DecodingError(engine::DecodingError::Kind::dataCorrupted, "Invalid URL string.");
  return *url;
}

template <> Thumbnail decode<Thumbnail>(const CodedNode& n) {
  requireDictionary(n);
  // image is probed before customButton, so a node carrying both keys reads as an image.
  if (contains(n, "image")) return Thumbnail::image(decode<URL>(required(required(n, "image"), "url")));
  if (contains(n, "customButton"))
    return Thumbnail::customButton(decode<CustomButton>(required(required(n, "customButton"), "_0")));
  // A dictionary with neither key reads as an image of the file URL for "/" instead of failing.
  return Thumbnail::image(URL::fromFilePath("/", true));
}

template <> ChoiceIDDescriptor decode<ChoiceIDDescriptor>(const CodedNode& n) {
  ChoiceIDDescriptor v;
  v.provider = decode<ChoiceProviderID>(required(n, "provider"));
  v.identifier = asString(required(n, "identifier"));
  v.files = decodeList<URL>(required(n, "files"));
  v.configuration = asData(required(n, "configuration"));
  return v;
}

template <> ChoiceID decode<ChoiceID>(const CodedNode& n) {
  return {asString(required(n, "id")), decode<ChoiceIDDescriptor>(required(n, "descriptor"))};
}

template <> ChoiceDescriptor decode<ChoiceDescriptor>(const CodedNode& n) {
  // Braced initialisation reads the fields in table order.
  return ChoiceDescriptor{decode<ChoiceID>(required(n, "id")),
                          decode<ChoiceProviderID>(required(n, "provider")),
                          asString(required(n, "identifier")),
                          decodeOptionalString(n, "name"),
                          asString(required(n, "localizedDescription")),
                          decode<Thumbnail>(required(n, "thumbnail")),
                          asBool(required(n, "isDownloaded")),
                          decodeList<WallpaperOption>(required(n, "options"))};
}

template <> SettingsItem decode<SettingsItem>(const CodedNode& n) {
  // As with ChoiceDescriptor, the braced list evaluates in field order, so the first bad key in
  // that order is the one reported.
  return SettingsItem{decode<ChoiceID>(required(n, "id")),
                      asString(required(n, "localizedName")),
                      decode<Thumbnail>(required(n, "thumbnail")),
                      decode<ChoiceDescriptor>(required(n, "choice")),
                      decode<ContentBadge>(required(n, "contentBadge")),
                      asBool(required(n, "showInTopLevel")),
                      asInteger(required(n, "sortOrder")),
                      decode<Disposability>(required(n, "disposability"))};
}

template <> SettingsGroup decode<SettingsGroup>(const CodedNode& n) {
  // Each field is read in declaration order, and an absent optional key leaves that field as
  // nullopt.
  SettingsGroup v;
  v.id = decode<GroupID>(required(n, "id"));
  v.items = decodeList<SettingsItem>(required(n, "items"));
  v.localizedName = asString(required(n, "localizedName"));
  v.disposability = decode<Disposability>(required(n, "disposability"));
  v.sortOrder = asInteger(required(n, "sortOrder"));
  v.sortID = decode<GroupSortID>(required(n, "sortID"));
  v.allChoiceID = decodeOptional<ChoiceID>(n, "allChoiceID");
  v.shouldHideItemLabels = asBool(required(n, "shouldHideItemLabels"));
  v.contextMenu = decodeOptional<ContextMenu>(n, "contextMenu");
  // A present thumbnail must be data; an absent one leaves the field empty.
  if (const CodedNode* t = coded::optional(n, "thumbnail")) v.thumbnail = asData(*t);
  return v;
}

template <> SettingsViewModel decode<SettingsViewModel>(const CodedNode& n) {
  SettingsViewModel v;
  v.groups = decodeList<SettingsGroup>(required(n, "groups"));
  v.refreshPolicy = decode<RefreshPolicy>(required(n, "refreshPolicy"));
  v.isModificationDisabled = asBool(required(n, "isModificationDisabled"));
  return v;
}

template <> SettingsViewModels decode<SettingsViewModels>(const CodedNode& n) {
  // Checking the kind first makes a non-dictionary fail even though both keys are optional. {}
  // gives two absent view models.
  requireDictionary(n);
  return {decodeOptional<SettingsViewModel>(n, "desktop"), decodeOptional<SettingsViewModel>(n, "screenSaver")};
}

} // namespace noctivar::schema
