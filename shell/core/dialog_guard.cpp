#include "dialog_guard.h"

#include <utility>

namespace mivora::shell {

std::optional<ReplyFn> DialogGuard::begin(ReplyFn done) {
  if (*showing_) return std::nullopt;
  *showing_ = true;
  return [showing = showing_, done = std::move(done)](Reply reply) {
    *showing = false;
    done(std::move(reply));
  };
}

}  // namespace mivora::shell
