// Reading the wallpaper host's request objects: the wallpaper id, the request context and the
// destination. Pure: nothing is logged, nothing fails; missing information gives defaults or none.
//
// Every argument may be null. An argument that is not an object of the platform's base class
// counts as absent; its "inner value" is the value of the first child of its mirror.
#pragma once

#include "extension/rendering/Destination.h"
#include "extension/host/RequestContext.h"
#include "platform/reflect/Reflectable.h"

#include <optional>
#include <string>

namespace noctivar::extension {

// The first upper-case UUID ("8-4-4-4-12" upper-case hex digits) in the description of the
// identifier's inner value (the empty text when it has no children); none without a match.
std::optional<std::string> wallpaperID(const platform::Reflectable* identifier);

// "isPreview" from the inner value's children (the last Bool child of that label wins) and
// "presentationMode", "activityState", "systemAppearance" scraped from its description.
RequestContext extractRequestContext(const platform::Reflectable* request);

// The inner value's first child labelled "destination": its "size", "scaleFactor" and
// "directDisplayID" (an unsigned 32-bit number) over size 0 x 0, scale 1 and no display, sanitized.
// None without an inner value or such a child.
std::optional<Destination> extractDestination(const platform::Reflectable* request);

// The value of "key: " in `description`: the text after it up to the first "," or, when there is
// none, the first ")"; none when the key is absent or neither follows. Not trimmed; may be empty.
std::optional<std::string> scrape(const std::string& description, const std::string& key);

} // namespace noctivar::extension
