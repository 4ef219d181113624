#pragma once

#include <nlohmann/json.hpp>

#include "host.h"
#include "reply.h"

namespace mivora::shell {

// The opener service: an address with its default handler, limited to the
// patterns the grant allows; a file shown selected in its folder.
void opener_open_url(Host& host, const nlohmann::json& args, ReplyFn done);
void opener_reveal_item_in_dir(Host& host, const nlohmann::json& args, ReplyFn done);

// Opens `url` with its default handler if the grant's patterns allow it; the
// error text otherwise. Shows nothing itself.
std::optional<std::string> open_url_now(const wchar_t* url);

}  // namespace mivora::shell
