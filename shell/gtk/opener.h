#pragma once

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "reply.h"

namespace mivora::shell {

// The opener service: an address with the person's default program for it
// (only the four granted patterns), and a file shown in its folder. Neither
// blocks the main loop. Argument errors throw ArgError.
void opener_open_url(GtkWindow* parent, const nlohmann::json& args, ReplyFn done);
void opener_reveal_item_in_dir(GtkWindow* parent, const nlohmann::json& args, ReplyFn done);

}  // namespace mivora::shell
