// The desktop bridge's messages from the page: whatever arrives, a call runs
// only for the main frame of the app's own origin and only for a name the
// operation table lets the page use; everything else gets an error text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "grant.h"
#include "invocation.h"

namespace {
constexpr std::string_view kOrigin = "mivora://localhost";
constexpr std::string_view kView = "mivora://localhost/";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  mivora::shell::Decoded decoded;
  try {
    decoded = mivora::shell::decode_invocation(message, kOrigin, kView);
  } catch (...) {
    std::abort();
  }
  if (!decoded.call) {
    if (decoded.error.empty()) std::abort();
    return 0;
  }
  // Checked again here, independently of the decoder.
  const auto outer = nlohmann::json::parse(message, nullptr, false);
  if (!outer.is_object() || outer.value("mainFrame", false) != true) std::abort();
  const std::string url = outer.value("url", std::string());
  if (url.compare(0, kOrigin.size(), kOrigin) != 0) std::abort();
  if (url.size() > kOrigin.size() && url[kOrigin.size()] != '/' && url[kOrigin.size()] != '?' &&
      url[kOrigin.size()] != '#') {
    std::abort();
  }
  const auto access = mivora::shell::access_for(decoded.call->cmd);
  if (access != mivora::shell::Access::app_command && access != mivora::shell::Access::granted) std::abort();
  if (!decoded.call->args.is_object()) std::abort();
  return 0;
}
