// The settings file as the extension and the app read it.
#include "engine/AppSettings.h"
#include "engine/DecodingError.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto json = nlohmann::json::parse(std::string(reinterpret_cast<const char*>(data), size));
    auto settings = json.get<noctivar::engine::AppSettings>();
    nlohmann::json back = settings; // what decodes must encode again
    (void)back.dump();
  } catch (const noctivar::engine::DecodingError&) {
  } catch (const nlohmann::json::exception&) {
  }
  return 0;
}
