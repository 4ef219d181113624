#include <cstring>

#include "program.h"

int main(int argc, char** argv) {
  mivora::shell::LaunchOptions options;
#ifdef MIVORA_AUTOMATION
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    if (std::strcmp(argv[i], "--report-startup") == 0) options.report_startup = true;
    if (std::strcmp(argv[i], "--hold-assets") == 0) options.hold_assets = true;
    if (std::strcmp(argv[i], "--throw-when-loaded") == 0) options.throw_when_loaded = true;
    if (std::strcmp(argv[i], "--fail-document") == 0) options.fail_document = true;
  }
#else
  // The shipped program reads nothing from its command line.
  (void)argc;
  (void)argv;
#endif
  return mivora::shell::run(options);
}
