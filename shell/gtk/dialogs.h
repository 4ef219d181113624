#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "dialog_queue.h"
#include "file_paths.h"
#include "reply.h"

namespace mivora::shell {

// Every dialog the program opens, one after another: a second waits for the
// first instead of opening over it. Main thread.
DialogQueue& dialog_queue();

// The dialog service. Each shows its dialog over `parent` without blocking the
// main loop, after any dialog already open, and answers when the user is
// done. Argument errors throw ArgError, at once.
void dialog_open(GtkWindow* parent, const nlohmann::json& args, ReplyFn done);
void dialog_save(GtkWindow* parent, const nlohmann::json& args, ReplyFn done);
void dialog_message(GtkWindow* parent, const nlohmann::json& args, ReplyFn done);

// A message of the program's own to the person, over `parent`; `closed` runs
// once it is dismissed.
void show_notice(GtkWindow* parent, GtkMessageType type, const std::string& primary, const std::string& secondary,
                 std::function<void()> closed = {});

// The paths of `files` that can go to the page; the others are named in a
// notice over `parent`.
std::vector<std::string> paths_for_page(GtkWindow* parent, const std::vector<PickedFile>& files);
// Tells the person, in a later turn, which files were not added ("NAME (reason)").
void tell_not_added(GtkWindow* parent, const std::vector<std::string>& refused);

// A GFile as the page's path handling sees it.
PickedFile picked_file(GFile* file);

}  // namespace mivora::shell
