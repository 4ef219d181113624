#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host.h"
#include "reply.h"

namespace mivora::shell {

// The dialog service, on the UI thread, never inside a WebView2 event handler
// (the bridge posts each call first). Each shows a modal dialog of the system
// and answers when it closes.
void dialog_open(HWND owner, const nlohmann::json& args, ReplyFn done);
void dialog_save(HWND owner, const nlohmann::json& args, ReplyFn done);
void dialog_message(HWND owner, const nlohmann::json& args, ReplyFn done);

// A modal message dialog of `kind` ("info", "warning", "error").
void show_message(HWND owner, const std::string& title, const std::string& text, const std::string& kind);

// Tells the person which of the files they chose or dropped cannot be used
// (their names hold text that cannot travel to the page).
void show_not_added(HWND owner, const std::vector<std::string>& refused);

}  // namespace mivora::shell
