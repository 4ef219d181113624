// The encoder's reports: the probe's report on a file and the progress lines
// of a conversion, as any bytes. A percent is always finite, 0 to 100; what is
// read of the written output is never negative; a failed file always has one
// of the reasons.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mivora/encoder.h"
#include "mivora/outcome.h"
#include "mivora/preset.h"
#include "mivora/probe.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  mivora::MediaReport report = mivora::parse_report(text);
  report.complete = true;
  if (report.video < 0 || report.audio < 0 || report.other < 0) std::abort();
  if (report.readable_video() < 0 || report.readable_audio() < 0) std::abort();
  // Whatever the report, the arguments end as every conversion's do, and a
  // picture kept has its filter.
  for (const auto target : mivora::kTargetNames) {
    const mivora::Preset preset = mivora::preset_for_target(target);
    const mivora::ConversionChoices choices = mivora::conversion_choices(report, preset);
    const auto args = mivora::encoder_arguments(preset, choices, "in", "out");
    if (args.size() < 12 || args.back() != "file:out" || args[args.size() - 2] != "pipe:1") std::abort();
    if (choices.picture == mivora::ConversionChoices::Left::in && choices.filter.empty()) std::abort();
  }
  const std::optional<double> duration = report.duration;
  mivora::WrittenTotals written;
  for (const std::string_view line : mivora::split_lines(text)) {
    for (const auto length : {duration, std::optional<double>(), std::optional<double>(0.0)}) {
      if (const auto percent = mivora::progress_percent(line, length)) {
        if (!std::isfinite(*percent) || *percent < 0 || *percent > 100) std::abort();
      }
    }
    mivora::note_progress_line(line, written);
  }
  if ((written.frames && *written.frames < 0) || (written.seconds && !(*written.seconds >= 0))) std::abort();
  const mivora::OutputVerdict verdict = mivora::judge_output(report, written, &report);
  if (verdict.kind == mivora::OutputVerdict::Kind::reject && verdict.reason.empty()) std::abort();
  mivora::FailureFacts facts;
  facts.exit_code = 1;
  facts.error_tail = text;
  facts.input = &report;
  if (mivora::failure_reason(facts).empty()) std::abort();
  return 0;
}
